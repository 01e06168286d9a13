// Final counts of single points, family by family: the count convention,
// the strict escape test and each step's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "block_fixture.h"
#include "tavrin.h"

namespace {

using tavrin::testing::count_at;

// One point and the count its orbit must end with. Rows for kernels that take c from the pixel
// leave c_re and c_im at 0.
struct CountCase {
    const char* kernel_name;
    void (*kernel)(render_params*);
    double x, y;
    double c_re, c_im;
    int power;
    int max_iter;
    // One plus the number of steps taken before the square sum stops being below 4 or max_iter is
    // reached. For mandelbrot, 0.5 runs through 0.75, 1.0625 and 1.6289 to about 3.15: four steps,
    // count 5.
    uint32_t expected;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.kernel_name << " at (" << c.x << ", " << c.y << ") c=(" << c.c_re << ", " << c.c_im
        << ") power " << c.power << " max_iter " << c.max_iter;
}

class KernelCounts : public ::testing::TestWithParam<CountCase> {};

// count_at takes max_iter before the constant and the power, unlike the field order of CountCase.
TEST_P(KernelCounts, FinalCount) {
    const CountCase& c = GetParam();
    EXPECT_EQ(count_at(c.kernel, c.x, c.y, c.max_iter, c.c_re, c.c_im, c.power), c.expected);
}

// Fills the first two fields, the name and the function pointer, from one token, so the kernel
// named in a failure is the one that ran.
#define K(f) #f, f

// z^2 + c and the count convention itself.
INSTANTIATE_TEST_SUITE_P(Mandelbrot, KernelCounts, ::testing::Values(
    CountCase{K(mandelbrot), 0.0, 0.0, 0, 0, 2, 50, 51},    // never escapes: max_iter + 1
    CountCase{K(mandelbrot), 0.5, 0.0, 0, 0, 2, 50, 5},
    CountCase{K(mandelbrot), 1.5, 0.0, 0, 0, 2, 50, 2},
    CountCase{K(mandelbrot), -2.0, 0.0, 0, 0, 2, 50, 1},    // square sum exactly 4: strict test fails
    CountCase{K(mandelbrot), 0.0, 0.0, 0, 0, 2, 0, 1},      // max_iter 0: no step at all
    CountCase{K(mandelbrot), 0.0, 0.0, 0, 0, 2, 1, 2},      // max_iter 1: one step
    CountCase{K(mandelbrot), 3.0, 0.0, 0, 0, 2, 1, 1},
    CountCase{K(mandelbrot), NAN, 0.0, 0, 0, 2, 50, 1},     // a NaN point fails the first test
    CountCase{K(mandelbrot), INFINITY, 0.0, 0, 0, 2, 50, 1},
    CountCase{K(mandelbrot), 0.0, 0.0, 0, 0, 2, 32767, 32768}));

// The points 1, -1 and i have exact powers, so these rows can be followed by hand. From i, z^4 + c
// gives 1+i and then -4+i: two steps, count 3. z^5 + c gives 2i at once, whose square sum of
// exactly 4 already ends the orbit: count 2. From -1, odd powers go to -2 and stop, while even
// powers return to 0 and cycle.
INSTANTIATE_TEST_SUITE_P(HigherPowers, KernelCounts, ::testing::Values(
    CountCase{K(mandcubed), 1.0, 0.0, 0, 0, 3, 50, 2},
    CountCase{K(mandfourth), 1.0, 0.0, 0, 0, 4, 50, 2},
    CountCase{K(mandexpo), 1.0, 0.0, 0, 0, 5, 50, 2},
    CountCase{K(mandexpo), 1.0, 0.0, 0, 0, 6, 50, 2},
    CountCase{K(mandexpo), 1.0, 0.0, 0, 0, 31, 50, 2},
    CountCase{K(mandcubed), -1.0, 0.0, 0, 0, 3, 50, 2},
    CountCase{K(mandfourth), -1.0, 0.0, 0, 0, 4, 50, 51},   // cycles between -1 and 0
    CountCase{K(mandexpo), -1.0, 0.0, 0, 0, 5, 50, 2},
    CountCase{K(mandexpo), -1.0, 0.0, 0, 0, 6, 50, 51},
    CountCase{K(mandcubed), 0.0, 1.0, 0, 0, 3, 50, 51},
    CountCase{K(mandfourth), 0.0, 1.0, 0, 0, 4, 50, 3},
    CountCase{K(mandexpo), 0.0, 1.0, 0, 0, 5, 50, 2},
    CountCase{K(mandexpo), 0.0, 1.0, 0, 0, 6, 50, 3},
    CountCase{K(mandcubed), 0.5, 0.0, 0, 0, 3, 50, 6},
    CountCase{K(mandfourth), 0.5, 0.0, 0, 0, 4, 50, 12}));

// Here the orbit starts at the pixel and c is added at each step. Starting from 0 with c = 0.5,
// the first step only reaches 0.5, so the counts are one higher than in the Mandelbrot rows for
// 0.5: 6 against 5, 7 against 6, 13 against 12.
INSTANTIATE_TEST_SUITE_P(Julia, KernelCounts, ::testing::Values(
    CountCase{K(julia), 2.0, 0.0, 0.3, 0.2, 2, 50, 1},
    CountCase{K(juliacubed), 2.0, 0.0, 0.3, 0.2, 3, 50, 1},
    CountCase{K(juliafourth), 2.0, 0.0, 0.3, 0.2, 4, 50, 1},
    CountCase{K(juliaexpo), 2.0, 0.0, 0.3, 0.2, 7, 50, 1},
    CountCase{K(julia), 1.5, 0.0, 0.0, 0.0, 2, 50, 2},
    CountCase{K(julia), 0.5, 0.0, 0.0, 0.0, 2, 50, 51},
    CountCase{K(julia), 0.9, 0.3, 0.0, 0.0, 2, 50, 51},
    CountCase{K(julia), 0.0, 0.0, 0.5, 0.0, 2, 50, 6},
    CountCase{K(juliacubed), 0.0, 0.0, 0.5, 0.0, 3, 50, 7},
    CountCase{K(juliafourth), 0.0, 0.0, 0.5, 0.0, 4, 50, 13},
    CountCase{K(juliaexpo), 0.0, 0.0, 0.5, 0.0, 5, 50, 51},
    CountCase{K(juliaexpo), 1.2, 0.0, 0.0, 0.0, 5, 50, 2},
    CountCase{K(juliaexpo), 1.1, 0.0, 0.0, 0.0, 6, 50, 3}));

// The counts fit a step of c*z*(1-z) for dragon and c*z*z - 1 for salamander. Dragon takes -1 with
// c = 1 to -2, which stops it at count 2; salamander takes 1.8 to 2.24, also count 2, and from 0
// it cycles between 0 and -1.
INSTANTIATE_TEST_SUITE_P(DragonSalamander, KernelCounts, ::testing::Values(
    CountCase{K(dragon), 2.0, 0.0, 0.3, 0.2, 2, 50, 1},
    CountCase{K(salamander), 2.0, 0.0, 0.3, 0.2, 2, 50, 1},
    CountCase{K(dragon), 0.0, 0.0, 3.0, 1.0, 2, 50, 51},
    CountCase{K(dragon), 1.0, 0.0, 3.0, 1.0, 2, 50, 51},
    CountCase{K(dragon), 1.2, 0.7, 0.0, 0.0, 2, 50, 51},
    CountCase{K(dragon), -1.0, 0.0, 1.0, 0.0, 2, 50, 2},
    CountCase{K(salamander), 1.2, 0.7, 0.0, 0.0, 2, 50, 51},
    CountCase{K(salamander), 1.8, 0.0, 1.0, 0.0, 2, 50, 2},
    CountCase{K(salamander), 0.0, 0.0, 1.0, 0.0, 2, 50, 51}));

// An orbit that never stopped would count 101 here, so each of these small counts shows an early
// end. A NaN ends an orbit as an escape does, because comparing it with the bound is false.
INSTANTIATE_TEST_SUITE_P(MeteorsPearls, KernelCounts, ::testing::Values(
    CountCase{K(meteors), 2.5, 0.0, 0.0, 0.0, 2, 100, 1},
    CountCase{K(pearls), 2.5, 0.0, 0.3, 0.7, 2, 100, 1},
    CountCase{K(meteors), 0.0, 0.0, 0.0, 0.0, 2, 100, 2},   // 0/0 turns the orbit NaN
    CountCase{K(pearls), 0.0, 0.0, 0.3, 0.7, 2, 100, 2},
    CountCase{K(meteors), 1.0, 0.0, 0.0, 0.0, 2, 100, 3},
    CountCase{K(meteors), -1.0, 0.0, 0.0, 0.0, 2, 100, 3},
    CountCase{K(pearls), 1.0, 0.0, 0.3, 0.7, 2, 100, 3},
    CountCase{K(pearls), -1.0, 0.0, 0.3, 0.7, 2, 100, 3},
    CountCase{K(pearls), 0.7, 0.2, 0.0, 0.0, 2, 100, 3},
    CountCase{K(pearls), 0.0, 0.0, 0.0, 0.0, 2, 100, 2},
    CountCase{K(meteors), 0.0, 1.0, 0.0, 0.0, 2, 100, 2},
    CountCase{K(meteors), 1.9, 0.0, 0.0, 0.0, 2, 100, 2},
    CountCase{K(pearls), 1.5, 0.0, 1.0, 0.0, 2, 100, 4},
    CountCase{K(pearls), 0.5, 0.0, 0.0, 1.0, 2, 100, 3}));

#undef K

// A Julia pixel whose point is c itself follows the Mandelbrot orbit of c.
TEST(JuliaFamily, PixelAtConstantMatchesMandelbrot) {
    // The Mandelbrot kernels start their orbit at the pixel, not at 0, so both families begin with
    // z = c and add the same c.
    const double cr = -0.7499, ci = 0.0312;
    struct Pair { void (*mand)(render_params*); void (*jul)(render_params*); int power; };
    // The general-power kernels appear twice: power 5 is their lowest effective power, and 9 needs
    // further multiplications.
    const Pair pairs[] = {{mandelbrot, julia, 2}, {mandcubed, juliacubed, 3},
                          {mandfourth, juliafourth, 4}, {mandexpo, juliaexpo, 5},
                          {mandexpo, juliaexpo, 9}};
    for (const Pair& p : pairs) {
        // Exact equality over up to 5000 steps also asks both families to round alike, since a
        // small difference can grow along the orbit and change the count.
        EXPECT_EQ(count_at(p.jul, cr, ci, 5000, cr, ci, p.power),
                  count_at(p.mand, cr, ci, 5000, 0.0, 0.0, p.power))
            << "power " << p.power;
    }
}

}  // namespace
