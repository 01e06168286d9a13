// The formula render loops against the built-in kernels, and the loops'
// own edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forced_isa.h"
#include "formula_request.h"
#include "tavrin.h"

namespace {

using tavrin::testing::BlockFixture;
using tavrin::testing::formula_request;
using tavrin::testing::Rgb;

struct View {
    double x_min, y_min, x_max, y_max;
    complex_value c;  // Julia mode only
};

struct Picture {
    std::vector<unsigned char> pixels;
    double mean_iter;
};

constexpr int16_t kWidth = 24, kHeight = 16;

Picture render(int16_t fractal_type, int16_t power, int16_t mode, const std::string& text, const View& view,
               int16_t max_iter) {
    // Rows 3 bytes apart and row 0 last in memory.
    BlockFixture fixture(kWidth, kHeight, -(kWidth + 3));
    fixture.view(view.x_min, view.y_min, view.x_max, view.y_max);
    render_params& p = formula_request(fixture, text, mode);
    p.fractal_type = fractal_type;
    p.power = power;
    p.c_re = view.c.re;
    p.c_im = view.c.im;
    p.max_iter = max_iter;
    p.color_period = 97;
    p.shift_even = 2;
    iTavrin0(&p);
    EXPECT_TRUE(fixture.only_pixels_written());
    return {fixture.bytes(), p.mean_iter};
}

void expect_same_picture(const Picture& formula_picture, const Picture& kernel_picture, const std::string& what) {
    EXPECT_EQ(formula_picture.mean_iter, kernel_picture.mean_iter) << what;
    EXPECT_TRUE(formula_picture.pixels == kernel_picture.pixels) << what;
}

// Views on the boundary where orbits run for thousands of steps.
const View kMandelbrotNeck{-0.7501, 0.0008, -0.7499, 0.004, {}};
const View kMandelbrotCusp{0.2500002, -0.000004, 0.2500052, 0.000004, {}};
const View kJuliaNearNeck{-0.1, -0.1, 0.1, 0.1, {-0.75, 0.003}};
const View kCubicBoundary{-0.4, 0.6, -0.38, 0.62, {}};
constexpr int16_t kLongOrbits = 4000;

TEST(FormulaRender, SquaresMatchMandelbrotByteForByte) {
    for (const View& view : {kMandelbrotNeck, kMandelbrotCusp}) {
        const Picture kernel = render(0, 2, 0, "", view, kLongOrbits);
        EXPECT_GT(kernel.mean_iter, 1000.0);
        for (const char* text : {"((z^2)+c)", "(z\xB2+c)", "((z*z)+c)", "((z^n)+c)"}) {
            expect_same_picture(render(6, 2, 0, text, view, kLongOrbits), kernel, text);
        }
    }
}

TEST(FormulaRender, SquaresMatchJuliaByteForByte) {
    const Picture kernel = render(1, 2, 0, "", kJuliaNearNeck, kLongOrbits);
    EXPECT_GT(kernel.mean_iter, 1000.0);
    for (const char* text : {"((z^2)+c)", "(z\xB2+c)"}) {
        expect_same_picture(render(6, 2, 1, text, kJuliaNearNeck, kLongOrbits), kernel, text);
    }
}

// The evaluator's cube groups ((3*zr)*zi)*zi where the built-in kernel has
// (3*zr)*(zi*zi), so z^3 rounds differently on long orbits. Written with
// the real and imaginary parts, the formula repeats the kernel's grouping.
TEST(FormulaRender, CubeInTheKernelsGroupingMatchesMandcubedByteForByte) {
    const char* text = "((((x\xB2*x)+((3*x)*y\xB2))+(((3*x\xB2)*y)+(y\xB2*y)))+c)";
    const Picture kernel = render(0, 3, 0, "", kCubicBoundary, kLongOrbits);
    EXPECT_GT(kernel.mean_iter, 1000.0);
    expect_same_picture(render(6, 2, 0, text, kCubicBoundary, kLongOrbits), kernel, text);
    // The view tells the groupings apart.
    EXPECT_NE(render(6, 2, 0, "((z^3)+c)", kCubicBoundary, kLongOrbits).mean_iter, kernel.mean_iter);
}

// Away from the boundary the orbits are short and the rounding of the two
// groupings never changes a count.
TEST(FormulaRender, HigherPowersMatchTheirKernelsOnShortOrbits) {
    const View whole{-1.6, -1.2, 1.6, 1.2, {0.3, -0.4}};
    const struct {
        const char* text;
        int16_t power;
    } cases[] = {{"((z^3)+c)", 3}, {"(z\xB3+c)", 3}, {"((z^4)+c)", 4}, {"((z^7)+c)", 7}, {"((z^n)+c)", 7}};
    for (const auto& k : cases) {
        for (int16_t mode : {0, 1}) {
            const Picture kernel = render(mode, k.power, 0, "", whole, 30);
            expect_same_picture(render(6, k.power, mode, k.text, whole, 30), kernel, k.text);
        }
    }
}

// One pixel at (x, y); returns its count, which is the block's mean.
double count_at(const char* text, int16_t mode, double x, double y, int16_t max_iter = 50) {
    BlockFixture fixture(1, 1, 1);
    fixture.view(x, y, x + 1.0, y + 1.0);
    render_params& p = formula_request(fixture, text, mode);
    p.max_iter = max_iter;
    iTavrin0(&p);
    EXPECT_TRUE(fixture.only_pixels_written());
    return p.mean_iter;
}

TEST(FormulaRender, CountsOfKnownPoints) {
    EXPECT_EQ(count_at("((z^2)+c)", 0, 0.0, 0.0), 51.0);
    EXPECT_EQ(count_at("((z^2)+c)", 0, 0.5, 0.0), 5.0);
    EXPECT_EQ(count_at("((z^2)+c)", 0, 1.5, 0.0), 2.0);
    EXPECT_EQ(count_at("((z^2)+c)", 0, -2.0, 0.0), 1.0);
    EXPECT_EQ(count_at("((z^2)+c)", 1, 1.5, 0.0), 2.0);  // c_re, c_im are 0
    EXPECT_EQ(count_at("((z^2)+c)", 1, 0.5, 0.5), 51.0);
    // The first step sees z = c in Mandelbrot mode: (z - c) is 0 there and
    // only the second step's -1000c escapes.
    EXPECT_EQ(count_at("((z-c)*1000)", 0, 0.5, 0.5), 3.0);
    EXPECT_EQ(count_at("((z-c)*1000)", 1, 0.5, 0.5), 2.0);
    // z / (z - z) is NaN after one step, so the next test ends the pixel.
    EXPECT_EQ(count_at("(z/(z-z))", 0, 0.5, 0.5), 2.0);
    EXPECT_EQ(count_at("(z/(z-z))", 1, -1.0, 0.25), 2.0);
}

// A pixel that fails the first test, or a bound of 0, calls no evaluation:
// the product's scratch value keeps what it held. (The evaluator's path:
// a compiled formula on lanes keeps no scratch values at all.)
TEST(FormulaRender, NoEvaluationWithoutAStep) {
    const tavrin::testing::ForcedIsa evaluator(tavrin::simd::Isa::Scalar);
    xa = 42.0;
    EXPECT_EQ(count_at("((z*z)+c)", 0, 3.0, 0.0), 1.0);
    EXPECT_EQ(count_at("((z*z)+c)", 1, 0.0, -2.0), 1.0);
    EXPECT_EQ(count_at("((z*z)+c)", 0, 0.1, 0.1, 0), 1.0);
    const double untouched = xa;
    EXPECT_EQ(untouched, 42.0);
    EXPECT_EQ(count_at("((z*z)+c)", 0, 0.1, 0.1, 1), 2.0);
    const double written = xa;
    EXPECT_NE(written, 42.0);
}

TEST(FormulaRender, MaxIterZeroAndOneGiveBlackBlocks) {
    for (int16_t max_iter : {0, 1}) {
        BlockFixture fixture(5, 4, 7);
        fixture.view(-2.0, -2.0, 2.0, 2.0);
        render_params& p = formula_request(fixture, "((z^2)+c)");
        p.max_iter = max_iter;
        iTavrin0(&p);
        for (int row = 0; row < 4; ++row) {
            for (int k = 0; k < 5; ++k) EXPECT_EQ(fixture.at(row, k), (Rgb{0, 0, 0}));
        }
        if (max_iter == 0) {
            EXPECT_EQ(p.mean_iter, 1.0);
        }
        EXPECT_TRUE(fixture.only_pixels_written());
    }
}

TEST(FormulaRender, AFormulaWithoutCIsTheSameInBothModes) {
    const View view{-1.5, -1.5, 1.5, 1.5, {0.7, -0.2}};
    const std::string text = "((z^3)-(z*0.5))";
    expect_same_picture(render(6, 2, 0, text, view, 60), render(6, 2, 1, text, view, 60), text);
}

// Texts that never close into one group render as they stand: the stray
// parentheses are bytes without a meaning.
TEST(FormulaRender, UnclosedTextsRenderAsTheyStand) {
    const View view{-1.5, -1.5, 1.5, 1.5, {}};
    expect_same_picture(render(6, 2, 0, "(((z^2)+c)", view, 40), render(0, 2, 0, "", view, 40), "extra (");
    expect_same_picture(render(6, 2, 0, "((z^2)+c))", view, 40), render(0, 2, 0, "", view, 40), "extra )");
}

TEST(FormulaRender, EmptyTextIteratesToZero) {
    // Every step gives (0, 0), which never escapes: all pixels inside the
    // disc reach the bound.
    EXPECT_EQ(count_at("", 0, 0.5, 0.5), 51.0);
    EXPECT_EQ(count_at("", 1, 1.9, 0.0), 51.0);
}

// The loops are external functions too: they run whatever `form` holds.
TEST(FormulaRender, LoopsCalledDirectlyRunTheTextInForm) {
    const View view{-2.0, -1.5, 1.0, 1.5, {-0.75, 0.1}};
    for (int16_t mode : {0, 1}) {
        BlockFixture fixture(kWidth, kHeight, -(kWidth + 3));  // as render() lays it out
        fixture.view(view.x_min, view.y_min, view.x_max, view.y_max);
        render_params& p = formula_request(fixture, "", mode);
        p.c_re = view.c.re;
        p.c_im = view.c.im;
        p.max_iter = 200;
        p.color_period = 97;
        p.shift_even = 2;
        std::memset(form, 0, sizeof form);
        std::memcpy(form, "zz*c+", 5);
        (mode == 0 ? formula_mand : formula_julia)(&p);
        expect_same_picture({fixture.bytes(), p.mean_iter}, render(mode, 2, 0, "", view, 200), "zz*c+");
        EXPECT_TRUE(fixture.only_pixels_written());
    }
}

}  // namespace
