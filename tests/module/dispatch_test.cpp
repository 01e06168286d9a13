// iTavrin0 selects exactly one kernel by fractal_type and power, compared
// without sign; selectors outside the tables touch nothing.
#include <gtest/gtest.h>

#include "block_fixture.h"
#include "tavrin.h"

namespace {

using tavrin::testing::BlockFixture;

struct DispatchCase {
    int fractal_type;
    int power;
    void (*expected)(render_params*);  // nullptr: nothing is rendered
};

void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << "fractal_type " << c.fractal_type << " power " << c.power;
}

// Both renderings in a test go through this setup, so a difference between them comes from the
// kernel, not from the parameters.
void prepare(BlockFixture& f, const DispatchCase& c) {
    f.view(-1.3, -1.1, 1.2, 1.0);
    render_params& p = f.block();
    p.fractal_type = static_cast<int16_t>(c.fractal_type);
    p.power = static_cast<int16_t>(c.power);
    p.c_re = -0.4;
    p.c_im = 0.6;
    p.max_iter = 60;
    // A marker no rendering can produce: with max_iter 60 a count is at most 61, and so is the
    // mean.
    p.mean_iter = 12345.0;
    p.formula_mode = 0;
}

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

// Renders once through iTavrin0 and once by calling the expected kernel directly, then demands
// identical bytes and mean.
TEST_P(Dispatch, SelectsItsKernel) {
    const DispatchCase& c = GetParam();
    BlockFixture actual(9, 7, 11);
    prepare(actual, c);
    iTavrin0(&actual.block());

    if (c.expected == nullptr) {
        EXPECT_TRUE(actual.nothing_written());
        EXPECT_EQ(actual.block().mean_iter, 12345.0);
        return;
    }
    BlockFixture direct(9, 7, 11);
    prepare(direct, c);
    c.expected(&direct.block());
    EXPECT_EQ(actual.bytes(), direct.bytes());
    EXPECT_EQ(actual.block().mean_iter, direct.block().mean_iter);
    // Without this, two renderings that both left the marker in place would pass as equal.
    EXPECT_NE(actual.block().mean_iter, 12345.0);
}

// Read as unsigned 16-bit values, -3 is 65533 and -32768 is 32768; both exceed 4, so they belong
// to the general-power kernel instead of being rejected like 0 and 1.
INSTANTIATE_TEST_SUITE_P(MandelbrotFamily, Dispatch, ::testing::Values(
    DispatchCase{0, 0, nullptr}, DispatchCase{0, 1, nullptr},
    DispatchCase{0, 2, mandelbrot}, DispatchCase{0, 3, mandcubed}, DispatchCase{0, 4, mandfourth},
    DispatchCase{0, 5, mandexpo}, DispatchCase{0, 8, mandexpo},
    DispatchCase{0, -3, mandexpo}, DispatchCase{0, -32768, mandexpo}));

INSTANTIATE_TEST_SUITE_P(JuliaFamily, Dispatch, ::testing::Values(
    DispatchCase{1, 0, nullptr}, DispatchCase{1, 1, nullptr},
    DispatchCase{1, 2, julia}, DispatchCase{1, 3, juliacubed}, DispatchCase{1, 4, juliafourth},
    DispatchCase{1, 5, juliaexpo}, DispatchCase{1, 6, juliaexpo}, DispatchCase{1, -1, juliaexpo}));

// power is not read for these families: 0, 1 and negative values change nothing.
INSTANTIATE_TEST_SUITE_P(OtherFamilies, Dispatch, ::testing::Values(
    DispatchCase{2, 0, dragon}, DispatchCase{2, -7, dragon},
    DispatchCase{3, 1, salamander}, DispatchCase{3, 9, salamander},
    DispatchCase{4, 0, meteors}, DispatchCase{5, -2, pearls}));

// Read without sign, -1 is 65535 and -32768 is 32768, so negative types lie past the end of the
// table, not before it.
INSTANTIATE_TEST_SUITE_P(OutsideTheTable, Dispatch, ::testing::Values(
    DispatchCase{7, 2, nullptr}, DispatchCase{32767, 2, nullptr},
    DispatchCase{-1, 2, nullptr}, DispatchCase{-32768, 2, nullptr}));

// z^2 must come from mandelbrot, never from the general-power kernel.
TEST(DispatchPower, TwoIsNotTheGeneralKernel) {
    // prepare does not read the nullptr in these cases. With power 2 mandexpo iterates z^5 + c, so
    // a wrong dispatch would make the two images equal.
    BlockFixture via_entry(9, 7, 9), via_expo(9, 7, 9);
    prepare(via_entry, {0, 2, nullptr});
    prepare(via_expo, {0, 2, nullptr});
    iTavrin0(&via_entry.block());
    mandexpo(&via_expo.block());
    EXPECT_NE(via_entry.bytes(), via_expo.bytes());
}

}  // namespace
