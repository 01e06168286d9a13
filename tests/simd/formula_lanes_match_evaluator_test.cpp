// Compiled formulas on every instruction set's lanes against the evaluator
// (perform_formula once per step), byte for byte, over seeded random
// formulas: every operator, every rule of the power operator, superscripts,
// bytes without a meaning, missing operands and a stack pushed past full.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lane_comparison.h"

namespace {

using tavrin::simd::Isa;
using tavrin::testing::lane_isas;
using tavrin::testing::Request;
using tavrin::testing::same_as_scalar;

const char kSquare = static_cast<char>(178);
const char kCube = static_cast<char>(179);

class FormulaMaker {
public:
    explicit FormulaMaker(uint64_t seed) : rng_(seed) {}

    std::string formula() {
        for (;;) {
            std::string text = group(pick(1, 4));
            if (text.size() <= TAVRIN_FORMULA_MAX) return text;
        }
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    std::string leaf() {
        static const char* const kLeaves[] = {"z", "c", "x", "y", "a", "b", "i", "n", "2", "3", "0",
                                              "0.5", ".25", "1.2.5", "3.", ".", "10", "7", "1.5"};
        std::string s = kLeaves[pick(0, 18)];
        return s + decoration();
    }

    // Superscripts after an operand, and now and then a byte the evaluator
    // ignores.
    std::string decoration() {
        std::string s;
        if (chance(15)) s += chance(50) ? kSquare : kCube;
        if (chance(5)) s += "Z,#q"[pick(0, 3)];
        return s;
    }

    // The exponents that reach each rule: closed forms, repeated products,
    // whole exponents too big for them, fractions, negatives (through i*i),
    // and exponents that change with z.
    std::string exponent() {
        static const char* const kExponents[] = {"0", "1", "2", "3", "4", "5", "6", "9", "n",
                                                 "0.5", "2.5", "40000", "4294967296", "(i*i)",
                                                 "x", "y", "z", "(0-2)", "(0*(0-1))"};
        return kExponents[pick(0, 18)];
    }

    std::string operand(int depth) { return depth == 0 || chance(35) ? leaf() : group(depth - 1); }

    std::string group(int depth) {
        static const char kOps[] = "+-*/^";
        const char op = kOps[pick(0, 4)];
        const std::string a = operand(depth);
        const std::string b = op == '^' ? exponent() : operand(depth);
        const std::string o(1, op);
        std::string s = "(";
        switch (pick(0, 19)) {
            case 0: s += o + a; break;                                              // operand missing
            case 1: s += a + o + b + "+" + operand(0); break;                      // two operators
            case 2: s += a + " " + o + " " + b; break;                             // blanks
            case 3: s += a + b + o; break;                                         // operator last
            case 4: s += std::string(static_cast<size_t>(pick(18, 24)), 'z') + o + "c"; break;  // stack past full
            default: s += a + o + b; break;
        }
        s += ")";
        s += decoration();
        return s;
    }

    std::mt19937_64 rng_;
};

Request formula_request(const std::string& text, std::mt19937_64& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Request q;
    render_params& b = q.block;
    b.fractal_type = 6;
    b.formula_mode = static_cast<int16_t>(pick(0, 1));
    const int powers[] = {2, 3, 5, 7, 0, 1, -3, 12};
    b.power = static_cast<int16_t>(powers[pick(0, 7)]);
    const int bounds[] = {0, 1, 2, 9, 40, 120, 300};
    b.max_iter = static_cast<int16_t>(bounds[pick(0, 6)]);
    b.color_period = static_cast<int16_t>(pick(1, 90));
    b.shift_odd = static_cast<int16_t>(pick(0, 3));
    q.width = pick(1, 29);
    q.height = pick(1, 5);
    q.stride = (pick(0, 3) == 0 ? -1 : 1) * (q.width + pick(0, 3));
    const double half = std::pow(10.0, -pick(0, 3)) * 1.6;
    const double cx = u(rng) * 0.8, cy = u(rng) * 0.8;
    b.x_min = cx - half;
    b.x_max = cx + half;
    b.y_min = cy - half;
    b.y_max = cy + half;
    b.c_re = u(rng) * 0.8;
    b.c_im = u(rng) * 0.8;
    std::memcpy(b.formula_text, text.data(), text.size());
    return q;
}

// Seventeen squares of c waiting at once, then their sum plus z.
std::string many_squares_of_c() {
    std::string text;
    for (int j = 0; j < 17; ++j) text += std::string("c") + kSquare;
    return text + std::string(16, '+') + "z+";
}

using FormulaLanesMatchEvaluator = tavrin::testing::EachLaneSet;

TEST_P(FormulaLanesMatchEvaluator, SeededRandomFormulas) {
    FormulaMaker maker(20261220);
    std::mt19937_64 rng(99);
    for (int i = 0; i < 2000; ++i) {
        const std::string text = maker.formula();
        ASSERT_TRUE(same_as_scalar(formula_request(text, rng), GetParam())) << "case " << i;
    }
}

// Texts at the edges of the language, each in both modes.
TEST_P(FormulaLanesMatchEvaluator, EdgeTexts) {
    const std::string kTexts[] = {
        "", "z", "c", "zc", "2.5", "(-z)", "(+)", "((z^2)+c)", "(z*z+c)",
        std::string("(z") + kSquare + "+c)", std::string("(z") + kCube + "+c)",
        std::string("((z+c)") + kSquare + ")", "((z^n)+c)", "(((z^3)-1)/(3*(z^2)))",
        "((z/(z-z))+c)", "((2*3)+z)", "((1.2.5*z)+c)", "((z^0.5)+c)", "((z^(i*i))+c)",
        "((z^z)+c)", "((z^40000)+c)", "((z^4294967296)+c)", "((z*Z)+c)", "((z^(0*(0-1)))+c)",
        "(zzzzzzzzzzzzzzzzzzzzzzzz*c)", "((z+c)*(z-c))", "(z+(z+c))", "((z*(z*(z*c)))+((c*z)/(z+i)))",
        "((x*y)+(a/b))", "((z^7)+c)", "((z^4)-(c^5))",
        // The powers of z plus c that run as a fixed step, either order.
        "(c+(z^2))", "(c+(z*z))", "((z^0)+c)", "((z^1)+c)", "((z^5)+c)", "(c+(z^3))",
        // Parts without z, computed once before the steps: kept at the
        // same depth twice, taking an operand's rows, the whole result,
        // lane by lane, and more than the prologue keeps at once.
        "((z+((c*c)+z))+(c*2))", "(((c*c)+(c^0.5))+z)", "(c*c)", "((z^(2*i))+(c*3))", "((z/(c-c))+(a*b))",
        many_squares_of_c(),
        // A power of z plus a part without z, which runs as a fixed step
        // with that part computed when a pixel arrives.
        "((z^2)+(c*c))", "((c*c)+(z^3))", "((z*z)+0.25)", "((z^2)+b)", "((z^7)+((c^0.5)-(a*i)))",
        "((z^2)+(c/(c-c)))",
        // Spilled entries held in registers, in rows while one is held, and
        // a held one raised lane by lane.
        "(((z^2)*(z^3))/((z^4)-(z*c)))", "((z*c)^(z+c))", "(((z+c)*(z-c))*((z*c)-(z/c)))",
    };
    std::mt19937_64 rng(5);
    for (const std::string& text : kTexts) {
        for (int16_t mode : {0, 1}) {
            Request q = formula_request(text, rng);
            q.block.formula_mode = mode;
            q.block.max_iter = 200;
            EXPECT_TRUE(same_as_scalar(q, GetParam()));
        }
    }
}

// On the boundaries of the sets of z^2, z^3 and z^5, with orbits
// thousands of steps long, where a rounding apart shows: the powers of z
// plus c as the fixed step, plus c*1 as the fixed step with a part without
// z, and plus c+(0*z), the same orbits, as a program (whose powers of z
// start from the squares the escape test forms).
TEST_P(FormulaLanesMatchEvaluator, LongOrbitsOnTheBoundary) {
    const struct {
        const char* text;
        double x, y, half;  // centre and half width
    } kViews[] = {
        {"((z^2)+c)", -0.62218663353801318, 0.3925641123087803, 1e-4},
        {"((z^2)+(c*1))", -0.62218663353801318, 0.3925641123087803, 1e-4},
        {"((z^2)+(c+(0*z)))", -0.62218663353801318, 0.3925641123087803, 1e-4},
        {"((z*z)+(c+(0*z)))", -0.62218663353801318, 0.3925641123087803, 1e-4},
        {"((z^3)+c)", -0.6, 0.5, 0.05},
        {"((z^3)+(c*1))", -0.6, 0.5, 0.05},
        {"((z^3)+(c+(0*z)))", -0.6, 0.5, 0.05},
        {"((z^5)+c)", -0.5, 0.7, 0.05},
    };
    for (const auto& v : kViews) {
        SCOPED_TRACE(v.text);
        std::mt19937_64 rng(1);
        Request q = formula_request(v.text, rng);
        q.block.formula_mode = 0;
        q.block.max_iter = 4999;
        q.width = 31;
        q.height = 9;
        q.stride = 31;
        q.block.x_min = v.x - v.half;
        q.block.x_max = v.x + v.half;
        q.block.y_min = v.y - v.half;
        q.block.y_max = v.y + v.half;
        EXPECT_TRUE(same_as_scalar(q, GetParam()));
    }
}

INSTANTIATE_TEST_SUITE_P(EachSet, FormulaLanesMatchEvaluator, ::testing::ValuesIn(lane_isas()),
                         [](const auto& info) { return std::string(tavrin::simd::isa_name(info.param)); });

}  // namespace
