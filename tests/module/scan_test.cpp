// The scan of a block: which bytes are written, the coordinates of each
// pixel, the mean count, and the values outside the served ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "block_fixture.h"
#include "tavrin.h"

namespace {

using tavrin::testing::BlockFixture;
using tavrin::testing::count_at;
using tavrin::testing::Rgb;

using Kernel = void (*)(render_params*);

struct NamedKernel {
    const char* name;
    Kernel kernel;
    int power;
};

const NamedKernel kAllKernels[] = {
    {"mandelbrot", mandelbrot, 2}, {"mandcubed", mandcubed, 3},   {"mandfourth", mandfourth, 4},
    {"mandexpo", mandexpo, 7},     {"julia", julia, 2},           {"juliacubed", juliacubed, 3},
    {"juliafourth", juliafourth, 4}, {"juliaexpo", juliaexpo, 6}, {"dragon", dragon, 2},
    {"salamander", salamander, 2}, {"meteors", meteors, 2},       {"pearls", pearls, 2},
};

struct Geometry {
    int width, height, stride;
};

// Row gaps, negative strides, single pixels, rows longer than one span.
const Geometry kGeometries[] = {
    {7, 5, 7}, {7, 5, 12}, {7, 5, -7}, {7, 5, -10}, {1, 1, 1}, {1, 3, -1}, {300, 2, 301}, {513, 1, 513},
};

void fill_view(render_params& p, const NamedKernel& k) {
    p.x_min = -1.6; p.x_max = 1.1; p.y_min = -1.2; p.y_max = 1.3;
    p.c_re = -0.8; p.c_im = 0.156;
    if (k.kernel == dragon) { p.c_re = 1.7; p.c_im = 0.4; }
    if (k.kernel == salamander) { p.c_re = 0.9; p.c_im = -0.3; }
    if (k.kernel == pearls) { p.c_re = 0.3; p.c_im = 1.1; }
    p.power = static_cast<int16_t>(k.power);
    p.max_iter = 80;
    p.color_period = 10;
    p.shift_even = 2;
}

TEST(Scan, WritesExactlyThePixelBytes) {
    for (const NamedKernel& k : kAllKernels) {
        for (const Geometry& g : kGeometries) {
            BlockFixture f(g.width, g.height, g.stride);
            fill_view(f.block(), k);
            k.kernel(&f.block());
            EXPECT_TRUE(f.only_pixels_written())
                << k.name << " " << g.width << "x" << g.height << " stride " << g.stride;
        }
    }
}

// Row r of a block with stride -w sits r rows before row 0 in memory, and
// holds the same pixels as with a positive stride.
TEST(Scan, NegativeStrideStoresRowsBackwards) {
    BlockFixture up(13, 6, 13), down(13, 6, -13);
    fill_view(up.block(), kAllKernels[0]);
    fill_view(down.block(), kAllKernels[0]);
    mandelbrot(&up.block());
    mandelbrot(&down.block());
    for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 13; ++k) ASSERT_EQ(up.at(r, k), down.at(r, k)) << r << "," << k;
    EXPECT_EQ(up.block().mean_iter, down.block().mean_iter);
    // Through the planes' own addresses: row r starts 13*r bytes before
    // row 0, so row 1 lies just before row 0 in memory.
    const render_params& d = down.block();
    const render_params& u = up.block();
    for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 13; ++k) {
            const Rgb below{d.red[-13 * r + k], d.green[-13 * r + k], d.blue[-13 * r + k]};
            const Rgb above{u.red[13 * r + k], u.green[13 * r + k], u.blue[13 * r + k]};
            ASSERT_EQ(below, above) << r << "," << k;
        }
    // The rows differ, so the order in memory is really seen.
    EXPECT_NE(up.at(0, 6), up.at(3, 6));
}

// Points are reached by repeated addition of the steps, not by x_min + k*dx;
// on the boundary with long orbits the two differ in their counts. A row
// wider than a span's pixels goes on adding past its first columns, and
// its spans start mid-row.
TEST(Scan, CoordinatesAccumulateByRepeatedAddition) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{517, 3}, Case{1300, 2}}) {
        const int width = c.width, height = c.height, max_iter = 3000;
        const double x0 = -0.7469, x1 = -0.7459, y0 = 0.1098, y1 = 0.1101;
        BlockFixture f(width, height, width);
        f.view(x0, y0, x1, y1);
        f.block().max_iter = max_iter;
        mandelbrot(&f.block());

        const double dx = (x1 - x0) / width, dy = (y1 - y0) / height;
        double sum = 0.0, y = y0;
        int differs_from_product = 0;
        for (int r = 0; r < height; ++r, y += dy) {
            double x = x0;
            for (int k = 0; k < width; ++k, x += dx) {
                const uint32_t n = count_at(mandelbrot, x, y, max_iter);
                sum += n;
                if (count_at(mandelbrot, x0 + k * dx, y0 + r * dy, max_iter) != n) ++differs_from_product;
                BlockFixture one(1, 1, 1);
                one.view(x, y, x + 1, y + 1);
                one.block().max_iter = max_iter;
                mandelbrot(&one.block());
                ASSERT_EQ(f.at(r, k), one.at(0, 0)) << width << " wide, row " << r << " column " << k;
            }
        }
        EXPECT_EQ(f.block().mean_iter, sum / (width * height)) << width << " wide";
        EXPECT_GT(differs_from_product, 0) << "the view does not tell the two ways of stepping apart";
    }
}

TEST(Scan, EqualBoundsGiveOnePointPerRow) {
    BlockFixture f(9, 2, 9);
    f.view(-0.75, 0.05, -0.75, 0.3);
    f.block().max_iter = 200;
    mandelbrot(&f.block());
    for (int r = 0; r < 2; ++r)
        for (int k = 1; k < 9; ++k) EXPECT_EQ(f.at(r, k), f.at(r, 0));
}

TEST(Scan, MeanIterOfSmallBounds) {
    for (int max_iter : {0, 1}) {
        BlockFixture f(6, 4, 6);
        f.view(-2.5, -2.0, 2.5, 2.0);
        f.block().max_iter = static_cast<int16_t>(max_iter);
        mandelbrot(&f.block());
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 6; ++k) EXPECT_EQ(f.at(r, k), (Rgb{0, 0, 0}));
        // With max_iter 1, (-2.5, -2) is outside at once (count 1) while
        // points inside the circle take one step (count 2).
        if (max_iter == 0) {
            EXPECT_EQ(f.block().mean_iter, 1.0);
        } else {
            EXPECT_GT(f.block().mean_iter, 1.0);
            EXPECT_LT(f.block().mean_iter, 2.0);
        }
    }
}

// Empty blocks, and this implementation's reading of negative sizes: no
// byte written, mean_iter 0/0.
TEST(Scan, EmptyAndNegativeSizesWriteNothing) {
    const Geometry empty[] = {{0, 5, 5}, {5, 0, 5}, {0, 0, 0}, {-3, 4, 4}, {4, -3, 4}, {-1, -1, 1}, {-32768, 2, 2}};
    for (const NamedKernel& k : kAllKernels) {
        for (const Geometry& g : empty) {
            BlockFixture f(g.width, g.height, g.stride);
            fill_view(f.block(), k);
            k.kernel(&f.block());
            EXPECT_TRUE(f.nothing_written()) << k.name << " " << g.width << "x" << g.height;
            EXPECT_TRUE(std::isnan(f.block().mean_iter)) << k.name << " " << g.width << "x" << g.height;
        }
    }
}

// A negative max_iter is taken as 0: every pixel counts 1 and is black.
TEST(Scan, NegativeMaxIterIsZero) {
    for (int max_iter : {-1, -32768}) {
        BlockFixture f(5, 3, 5);
        fill_view(f.block(), kAllKernels[0]);
        f.block().max_iter = static_cast<int16_t>(max_iter);
        mandelbrot(&f.block());
        EXPECT_EQ(f.block().mean_iter, 1.0);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 5; ++k) EXPECT_EQ(f.at(r, k), (Rgb{0, 0, 0}));
    }
}

// color_period 0 or below: escaping pixels keep their bytes, black pixels
// and the counts are as usual.
TEST(Scan, PeriodOutOfRangeLeavesEscapedPixels) {
    for (int period : {0, -1, -32768}) {
        BlockFixture f(8, 6, 8), reference(8, 6, 8);
        fill_view(f.block(), kAllKernels[0]);
        fill_view(reference.block(), kAllKernels[0]);
        f.block().color_period = static_cast<int16_t>(period);
        mandelbrot(&f.block());
        mandelbrot(&reference.block());
        EXPECT_EQ(f.block().mean_iter, reference.block().mean_iter);
        int black = 0;
        for (int r = 0; r < 6; ++r)
            for (int k = 0; k < 8; ++k) {
                if (reference.at(r, k) == Rgb{0, 0, 0}) {
                    EXPECT_EQ(f.at(r, k), (Rgb{0, 0, 0}));
                    ++black;
                } else {
                    EXPECT_TRUE(f.untouched(r, k)) << r << "," << k;
                }
            }
        EXPECT_GT(black, 0);
    }
}

// Powers below 6, negative ones included, iterate z^5 + c in the
// general-power kernels; the largest power stays bounded.
TEST(Scan, GeneralPowerBelowSixIsTheFifthPower) {
    for (Kernel k : {mandexpo, juliaexpo}) {
        BlockFixture five(11, 9, 11);
        fill_view(five.block(), {"", k, 5});
        k(&five.block());
        for (int power : {-1, -32768, 0, 4}) {
            BlockFixture f(11, 9, 11);
            fill_view(f.block(), {"", k, power});
            k(&f.block());
            EXPECT_EQ(f.bytes(), five.bytes()) << "power " << power;
            EXPECT_EQ(f.block().mean_iter, five.block().mean_iter);
        }
    }
    EXPECT_EQ(count_at(mandexpo, 0.0, 0.0, 20, 0, 0, 32767), 21u);
}

// c_re and c_im are not read by the kernels that take c from the pixel.
TEST(Scan, PixelParameterKernelsIgnoreTheConstant) {
    for (Kernel k : {mandelbrot, mandcubed, mandfourth, mandexpo, meteors}) {
        BlockFixture a(10, 7, 10), b(10, 7, 10);
        fill_view(a.block(), {"", k, 6});
        fill_view(b.block(), {"", k, 6});
        b.block().c_re = 123.0;
        b.block().c_im = NAN;
        k(&a.block());
        k(&b.block());
        EXPECT_EQ(a.bytes(), b.bytes());
        EXPECT_EQ(a.block().mean_iter, b.block().mean_iter);
    }
}

}  // namespace
