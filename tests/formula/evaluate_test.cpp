// perform_formula on prepared texts written straight into `form`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "formula_request.h"
#include "tavrin.h"

namespace {

constexpr double kHalfPi = 1.5707963267948966;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// `form` holds `prepared` and NULs up to its end.
void load(const std::string& prepared) {
    std::memset(form, 0, sizeof form);
    std::memcpy(form, prepared.data(), prepared.size());
}

complex_value evaluate(const std::string& prepared, complex_value z, complex_value c = {0.0, 0.0},
                       int16_t power = 2) {
    load(prepared);
    render_params block{};
    block.power = power;
    return perform_formula(&block, z.re, z.im, c.re, c.im);
}

// Same value, bit for bit (NaNs compare as NaNs).
void expect_same(complex_value got, complex_value want, const std::string& what) {
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_TRUE(same(got.re, want.re) && same(got.im, want.im))
        << what << ": got (" << got.re << ", " << got.im << "), want (" << want.re << ", " << want.im << ")";
}

struct EvalCase {
    const char* prepared;
    complex_value z, c;
    int16_t power;
    complex_value want;
};

TEST(FormulaEvaluator, OperandsAndOperators) {
    const complex_value z{1.0, 2.0}, c{3.0, 4.0};
    const EvalCase cases[] = {
        {"z", z, c, 2, z},
        {"c", z, c, 2, c},
        {"x", z, c, 2, {1.0, 0.0}},
        {"y", z, c, 2, {0.0, 2.0}},
        {"a", z, c, 2, {3.0, 0.0}},
        {"b", z, c, 2, {0.0, 4.0}},
        {"i", z, c, 2, {0.0, 1.0}},
        {"n", z, c, -3, {-3.0, 0.0}},
        {"zc+", z, c, 2, {4.0, 6.0}},
        {"zc-", z, c, 2, {-2.0, -2.0}},
        {"zc*", z, c, 2, {-5.0, 10.0}},
        {"zc/", z, c, 2, {11.0 / 25.0, 2.0 / 25.0}},
        {"z2^c+", {1.0, 1.0}, {0.5, 0.0}, 2, {0.5, 2.0}},
        {"ii*", z, c, 2, {-1.0, 0.0}},
        {"i2^", z, c, 2, {-1.0, 0.0}},
        {"zc", z, c, 2, c},              // only the top entry counts
        {"zZ", z, c, 2, z},              // bytes without a meaning do nothing
        {"z(,Q)", z, c, 2, z},
        {"zzz-/", {1.0, 0.0}, c, 2, {kNaN, kNaN}},
    };
    for (const EvalCase& k : cases) expect_same(evaluate(k.prepared, k.z, k.c, k.power), k.want, k.prepared);
}

TEST(FormulaEvaluator, ProductAndQuotientLeaveTheirScratchValues) {
    evaluate("zc*", {1.0, 2.0}, {3.0, 4.0});
    EXPECT_EQ(xa, -5.0);
    EXPECT_EQ(ya, 10.0);
    evaluate("zc/", {1.0, 2.0}, {3.0, 4.0});
    EXPECT_EQ(da, 25.0);
    EXPECT_EQ(xa, 11.0 / 25.0);
    EXPECT_EQ(ya, 2.0 / 25.0);
}

// Numbers are built digit by digit, so 0.3 is 0.1 * 3, not the nearest
// double to the decimal text.
TEST(FormulaEvaluator, NumbersAreReadDigitByDigit) {
    const struct {
        const char* prepared;
        double want;
    } cases[] = {
        {"2.5", 2.5},
        {".25", 0.1 * 2.0 + (0.1 * 0.1) * 5.0},
        {"3.", 3.0},
        {".", 0.0},
        {"1.2.5", (1.0 + 0.1 * 2.0) + 0.1 * 5.0},
        {"0.3", 0.1 * 3.0},
        {"120", 120.0},
        {"z2", 2.0},  // a closing number: the byte after its NUL ends the text
    };
    for (const auto& k : cases) expect_same(evaluate(k.prepared, {9.0, 9.0}), {k.want, 0.0}, k.prepared);
    EXPECT_NE(0.1 * 3.0, 0.3);
}

// After a number the closing NUL counts as one more character and the byte
// after it decides: only a second NUL ends the text there.
TEST(FormulaEvaluator, SecondNulEndsATextThatEndsInANumber) {
    const complex_value z{1.0, 2.0}, c{3.0, 4.0};
    render_params block{};
    std::memset(form, 0, sizeof form);
    std::memcpy(form, "2\0c", 3);
    expect_same(perform_formula(&block, z.re, z.im, c.re, c.im), c, "2 NUL c");
    std::memcpy(form, "z\0c", 3);
    expect_same(perform_formula(&block, z.re, z.im, c.re, c.im), z, "z NUL c");
}

TEST(FormulaEvaluator, ClosedFormsAndRepeatedMultiplication) {
    const complex_value w{1.0, 1.0};
    const EvalCase cases[] = {
        {"z0^", {0.0, 0.0}, {}, 2, {1.0, 0.0}},
        {"z0^", {3.0, -2.0}, {}, 2, {1.0, 0.0}},
        {"z1^", {3.0, -2.0}, {}, 2, {3.0, -2.0}},
        {"zi^", {3.0, -2.0}, {}, 2, {1.0, 0.0}},  // only the exponent's real part, 0
        {"z2^", w, {}, 2, {0.0, 2.0}},
        {"z3^", w, {}, 2, {-2.0, 2.0}},
        {"z4^", w, {}, 2, {-4.0, 0.0}},
        {"z5^", w, {}, 2, {-4.0, -4.0}},
        {"z8^", w, {}, 2, {16.0, 0.0}},
        {"zn^", w, {}, 2, {0.0, 2.0}},
        {"zn^", w, {}, 6, {0.0, -8.0}},
        {"z0ii**^", {-4.0, 0.0}, {}, 2, {1.0, 0.0}},  // -0 is the whole exponent 0
    };
    for (const EvalCase& k : cases) {
        v = 42.0;
        expect_same(evaluate(k.prepared, k.z, k.c, k.power), k.want, k.prepared);
        EXPECT_EQ(v, 42.0) << k.prepared << " took the polar rule";
    }
}

TEST(FormulaEvaluator, SuperscriptsMatchThePowersTwoAndThree) {
    const complex_value points[] = {{0.3, -1.7}, {-2.5, 0.125}, {1e-3, 7.0}, {-0.0, 0.0}};
    for (const complex_value z : points) {
        const complex_value square = evaluate("z\xB2", z), power2 = evaluate("z2^", z);
        const complex_value cube = evaluate("z\xB3", z), power3 = evaluate("z3^", z);
        EXPECT_EQ(std::memcmp(&square, &power2, sizeof square), 0);
        EXPECT_EQ(std::memcmp(&cube, &power3, sizeof cube), 0);
    }
}

TEST(FormulaEvaluator, OtherExponentsTakeThePolarRule) {
    const EvalCase cases[] = {
        {"z.5^", {-4.0, 0.0}, {}, 2, {2.0 * std::cos(std::numbers::pi * 0.5), 2.0 * std::sin(std::numbers::pi * 0.5)}},
        {"z.5^", {0.0, -4.0}, {}, 2, {2.0 * std::cos(-kHalfPi * 0.5), 2.0 * std::sin(-kHalfPi * 0.5)}},
        {"z.5^", {-0.0, 4.0}, {}, 2, {2.0 * std::cos(kHalfPi * 0.5), 2.0 * std::sin(kHalfPi * 0.5)}},
        {"zii*^", {2.0, 0.0}, {}, 2, {0.5, -0.0}},
        {"z00/^", {2.0, 0.0}, {}, 2, {kNaN, kNaN}},
        {"zn^", {2.0, 0.0}, {}, -1, {0.5, -0.0}},
    };
    for (const EvalCase& k : cases) expect_same(evaluate(k.prepared, k.z, k.c, k.power), k.want, k.prepared);
    // A zero real part with a NaN imaginary part takes -pi/2.
    evaluate("z.5^", {0.0, kNaN});
    EXPECT_EQ(v, -kHalfPi);
}

// Whole exponents from 32768 on are raised by the polar rule, so that an
// exponent up to 2^32 - 1 costs no more than any other.
TEST(FormulaEvaluator, LargeWholeExponentsTakeThePolarRule) {
    const complex_value i{0.0, 1.0};
    v = 42.0;
    expect_same(evaluate("z32767^", i), {0.0, -1.0}, "i^32767");
    EXPECT_EQ(v, 42.0);  // by repeated multiplication, exact
    EXPECT_EQ(ya, -1.0);

    const complex_value big = evaluate("z32768^", i);
    EXPECT_EQ(v, kHalfPi);
    EXPECT_EQ(da, 1.0);
    EXPECT_NEAR(big.re, 1.0, 1e-9);
    EXPECT_NEAR(big.im, 0.0, 1e-9);

    for (const char* text : {"z4294967295^", "z4294967296^"}) {
        v = 42.0;
        const complex_value r = evaluate(text, {1.0, 0.0});
        EXPECT_EQ(v, 0.0) << text;
        expect_same(r, {1.0, 0.0}, text);
    }
}

// A missing operand counts as (0, 0); a push onto a full stack is dropped.
TEST(FormulaEvaluator, StackUnderflowAndOverflow) {
    const complex_value z{1.5, -2.0}, c{0.25, 3.0};
    const std::string twenty(20, 'z');
    const EvalCase cases[] = {
        {"", z, c, 2, {0.0, 0.0}},
        {"z-", z, c, 2, {-1.5, 2.0}},
        {"+", z, c, 2, {0.0, 0.0}},
        {"\xB2", z, c, 2, {0.0, 0.0}},
        {"z++", z, c, 2, {1.5, -2.0}},
    };
    for (const EvalCase& k : cases) expect_same(evaluate(k.prepared, k.z, k.c, k.power), k.want, k.prepared);
    expect_same(evaluate(twenty + "c", z, c), z, "21 pushes");
    expect_same(evaluate(twenty + "c+", z, c), {3.0, -4.0}, "21 pushes, then +");
    EXPECT_LE(stackptr, 40);
}

// A `form` without any NUL is read up to its last byte and no further.
TEST(FormulaEvaluator, ReadsNothingPastForm) {
    std::memset(form, '1', sizeof form);
    render_params block{};
    const complex_value r = perform_formula(&block, 0.0, 0.0, 0.0, 0.0);
    EXPECT_GT(r.re, 1e78);
    std::memset(form, 'z', sizeof form);
    expect_same(perform_formula(&block, 1.0, 2.0, 0.0, 0.0), {1.0, 2.0}, "80 z without NUL");
}

}  // namespace
