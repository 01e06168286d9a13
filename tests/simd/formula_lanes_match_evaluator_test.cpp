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

#include "formula_requests.h"
#include "lane_comparison.h"

namespace {

using tavrin::simd::Isa;
using tavrin::testing::lane_isas;
using tavrin::testing::Request;
using tavrin::testing::FormulaMaker;
using tavrin::testing::formula_request;
using tavrin::testing::kSquare;
using tavrin::testing::kCube;
using tavrin::testing::same_as_scalar;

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
