// Seeded random formulas over every part of the language, and requests
// around them.
#pragma once

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "lane_comparison.h"

namespace tavrin::testing {

// The cast is needed because 178 does not fit a signed char; each superscript is a single byte of
// the formula text.
inline const char kSquare = static_cast<char>(178);
inline const char kCube = static_cast<char>(179);

// One engine feeds every choice, so a seed fixes the sequence of formulas; adding, dropping or
// reordering a draw changes all the formulas after it.
class FormulaMaker {
public:
    explicit FormulaMaker(uint64_t seed) : rng_(seed) {}

    std::string formula() {
        // An overlong text is thrown away whole and drawn again, since cutting it would lose
        // closing brackets. formula_request copies without checking the length and leans on this
        // limit.
        for (;;) {
            // Depth 4 allows up to five nested groups, as group(0) still writes brackets around
            // two leaves.
            std::string text = group(pick(1, 4));
            if (text.size() <= TAVRIN_FORMULA_MAX) return text;
        }
    }

private:
    // Both ends are included, so an index into a table of 19 entries is pick(0, 18).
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

    // Depth 0 forces a leaf, which ends the recursion; above it, 35 in 100 operands are leaves
    // anyway.
    std::string operand(int depth) { return depth == 0 || chance(35) ? leaf() : group(depth - 1); }

    std::string group(int depth) {
        static const char kOps[] = "+-*/^";
        const char op = kOps[pick(0, 4)];
        // The operands are drawn in separate statements because C++ leaves the order of calls
        // within one expression open, and the order decides the formula.
        const std::string a = operand(depth);
        const std::string b = op == '^' ? exponent() : operand(depth);
        const std::string o(1, op);
        std::string s = "(";
        // Values 0 to 4 each give one malformed or unusual shape, 5 in 100 apiece; the other 75 in
        // 100 are plain groups.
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

inline Request formula_request(const std::string& text, std::mt19937_64& rng) {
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
    // A quarter of the strides are negative. The magnitude is never below the width, so rows
    // cannot overlap: width 10 gives 10 to 13 either way.
    q.stride = (pick(0, 3) == 0 ? -1 : 1) * (q.width + pick(0, 3));
    // Half widths are 1.6, 0.16, 0.016 or 0.0016, never zero.
    const double half = std::pow(10.0, -pick(0, 3)) * 1.6;
    const double cx = u(rng) * 0.8, cy = u(rng) * 0.8;
    b.x_min = cx - half;
    b.x_max = cx + half;
    b.y_min = cy - half;
    b.y_max = cy + half;
    b.c_re = u(rng) * 0.8;
    b.c_im = u(rng) * 0.8;
    // No terminator is copied; the zeroed block supplies it after a text shorter than the field.
    std::memcpy(b.formula_text, text.data(), text.size());
    return q;
}

}  // namespace tavrin::testing
