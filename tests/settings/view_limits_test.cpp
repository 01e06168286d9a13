// The deepest view: the limit against the arithmetic it guards, simulated
// exactly as the host places blocks and the module steps across them, and
// the reasons the check gives.
#include "settings/view_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>

#include "settings/view.h"

namespace {

using tavrin::host::GridRect;
using tavrin::host::SampleGrid;
using tavrin::host::View;

struct Misplacement {
    double across = 0.0;  // largest distance of a column from its place, in samples
    double up = 0.0;
};

// Every sample's coordinate as the module reaches it (block edges from
// place_block, then repeated addition of (x_max - x_min)/w), against the
// exact grid over the view, worked out in 113-bit arithmetic.
Misplacement misplacement(const View& v, const SampleGrid& g) {
    Misplacement m;
    const __float128 x0 = v.x_min, xs = (static_cast<__float128>(v.x_max) - x0) / g.width;
    for (int64_t col0 = 0; col0 < g.width; col0 += g.block_width) {
        const auto w = static_cast<int32_t>(std::min(g.block_width, g.width - col0));
        render_params b{};
        tavrin::host::place_block(v, g.width, g.height, GridRect{col0, 0, w, 1}, b);
        const double dx = (b.x_max - b.x_min) / static_cast<double>(w);
        double x = b.x_min;
        for (int32_t k = 0; k < w; ++k, x += dx) {
            const __float128 off = (static_cast<__float128>(x) - (x0 + (col0 + k) * xs)) / xs;
            m.across = std::max(m.across, std::fabs(static_cast<double>(off)));
        }
    }
    const __float128 y0 = v.y_min, ys = (static_cast<__float128>(v.y_max) - y0) / g.height;
    for (int64_t row0 = 0; row0 < g.height; row0 += g.block_height) {
        const auto h = static_cast<int32_t>(std::min(g.block_height, g.height - row0));
        render_params b{};
        tavrin::host::place_block(v, g.width, g.height, GridRect{0, row0, 1, h}, b);
        const int64_t bottom = g.height - row0 - h;
        const double dy = (b.y_max - b.y_min) / static_cast<double>(h);
        double y = b.y_min;
        for (int32_t r = 0; r < h; ++r, y += dy) {
            const __float128 off = (static_cast<__float128>(y) - (y0 + (bottom + r) * ys)) / ys;
            m.up = std::max(m.up, std::fabs(static_cast<double>(off)));
        }
    }
    return m;
}

struct Scene {
    const char* name;
    double cx, cy;
    int width, height, tile, supersample;
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

class DeepestView : public ::testing::TestWithParam<Scene> {};

// At the limit and in every wider view each sample stays within half a
// sample of its place: no seam, no repeated column or row.
TEST_P(DeepestView, KeepsEverySampleWithinHalfASample) {
    const Scene& s = GetParam();
    const SampleGrid g = tavrin::host::sample_grid(s.width, s.height, s.tile, s.supersample);
    const double aspect = static_cast<double>(s.height) / s.width;
    const double narrowest = tavrin::host::narrowest_view_width(s.cx, s.cy, aspect, g);
    ASSERT_TRUE(std::isfinite(narrowest) && narrowest > 0.0) << narrowest;
    for (double wider : {1.0, 1.0 + 1e-9, 1.3, 2.0, 7.0, 1000.0}) {
        const View v = tavrin::host::view_around(s.cx, s.cy, narrowest * wider, s.width, s.height);
        const Misplacement m = misplacement(v, g);
        EXPECT_LT(m.across, 0.5) << "width " << wider << " x the narrowest";
        EXPECT_LT(m.up, 0.5) << "width " << wider << " x the narrowest";
        EXPECT_FALSE(tavrin::host::view_problem(v, s.width, s.height, s.tile, s.supersample, 3.5));
    }
    const View deeper = tavrin::host::view_around(s.cx, s.cy, narrowest * 0.99, s.width, s.height);
    EXPECT_TRUE(tavrin::host::view_problem(deeper, s.width, s.height, s.tile, s.supersample, 3.5));
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, DeepestView,
    ::testing::Values(Scene{"seahorse_spiral", -0.743643887037151, 0.13182590420533, 1024, 768, 64, 1},
                      Scene{"spiral_supersampled", -0.743643887037151, 0.13182590420533, 1024, 768, 16, 3},
                      Scene{"below_one", 0.999999999999, 0.5, 640, 480, 64, 1},
                      Scene{"below_minus_two", -1.9999999999999, 0.0, 800, 600, 100, 1},
                      Scene{"odd_tiles_last_one_narrow", 0.3, -0.6, 333, 777, 7, 2},
                      Scene{"one_tile", 1.25, 1.25, 200, 150, 512, 1},
                      Scene{"one_pixel_tiles", -0.75, 0.1, 300, 200, 1, 1},
                      Scene{"far_out", 12345.678, -0.001, 1000, 1000, 512, 1},
                      Scene{"origin_subnormal", 0.0, 0.0, 300, 200, 64, 1},
                      Scene{"near_origin", 1e-300, -3e-301, 256, 256, 32, 1},
                      Scene{"tall_and_thin", -0.1, 0.9, 3, 5000, 512, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The same over random centres of every magnitude, sizes, tiles and
// supersampling, at the limit and at random wider views.
TEST(DeepestView, HoldsForRandomScenes) {
    std::mt19937_64 random(9);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int n = 0; n < 300; ++n) {
        const double cx = (whole(0, 1) ? -1 : 1) * std::pow(10.0, uniform(-300, 6));
        const double cy = whole(0, 9) == 0 ? 0.0 : (whole(0, 1) ? -1 : 1) * std::pow(10.0, uniform(-20, 3));
        const int width = whole(1, 1500), height = whole(1, 1500), tile = whole(1, 512), k = whole(1, 2);
        const SampleGrid g = tavrin::host::sample_grid(width, height, tile, k);
        const double aspect = static_cast<double>(height) / width;
        const double narrowest = tavrin::host::narrowest_view_width(cx, cy, aspect, g);
        for (double wider : {1.0, std::pow(10.0, uniform(0, 6))}) {
            const View v = tavrin::host::view_around(cx, cy, narrowest * wider, width, height);
            const Misplacement m = misplacement(v, g);
            ASSERT_LT(std::max(m.across, m.up), 0.5)
                << "centre " << cx << "," << cy << " size " << width << "x" << height << " tile " << tile << " k " << k
                << " width " << wider << " x the narrowest";
            ASSERT_FALSE(tavrin::host::view_problem(v, width, height, tile, k, 3.5));
        }
    }
}

struct WorstCase {
    double x_min;
    double spacing;  // of the doubles over (nearly all of) the view
    int width, tile;
};

void PrintTo(const WorstCase& c, std::ostream* os) { *os << c.width << " wide, tile " << c.tile; }

class DeepestViewWorstCase : public ::testing::TestWithParam<WorstCase> {};

// The narrowest accepted pixel whose width is a whole number of spacings
// plus 0.49: every addition across a tile rounds down by 0.49 of a
// spacing, the worst the arithmetic can do. It stays within half a pixel,
// and not by much: the bound is as tight as it can be.
TEST_P(DeepestViewWorstCase, StaysWithinHalfAPixelAndNearIt) {
    const WorstCase& c = GetParam();
    const double spacing = c.spacing;
    const int height = 16;
    const SampleGrid g = tavrin::host::sample_grid(c.width, height, c.tile, 1);
    const double narrowest = tavrin::host::narrowest_view_width(c.x_min, 0.001, 1e-3, g);
    const double spacings = std::ceil(narrowest / c.width / spacing - 0.49) + 0.49;
    const View v{c.x_min, 0.001, c.x_min + std::round(spacings * c.width) * spacing, 0.001 + height * 1e-6};
    ASSERT_LT(v.x_max, 1.0 / 0x1p-53 * spacing);  // the top of the binade
    ASSERT_FALSE(tavrin::host::view_problem(v, c.width, height, c.tile, 1, 3.5));
    const double w = std::min(c.tile, c.width);
    const double off = misplacement(v, g).across;
    EXPECT_LT(off, 0.5);
    EXPECT_GT(off, 0.45 * (w - 1) / (w + 2));
}

INSTANTIATE_TEST_SUITE_P(Tiles, DeepestViewWorstCase,
                         ::testing::Values(WorstCase{0.75, 0x1p-53, 1024, 64}, WorstCase{0.5, 0x1p-53, 1024, 16},
                                           WorstCase{0.6180339887, 0x1p-53, 3000, 512},
                                           WorstCase{0.9, 0x1p-53, 100, 100}, WorstCase{0.7, 0x1p-53, 777, 7},
                                           WorstCase{1.5, 0x1p-52, 1024, 64},
                                           // Just below 1: the view runs on in the coarser binade above.
                                           WorstCase{1.0 - 0x1p-45, 0x1p-52, 1024, 64},
                                           WorstCase{1.0 - 0x1p-38, 0x1p-52, 1024, 64}));

// The bound is not far from what the arithmetic really does: a few times
// deeper than the limit, the seahorse spiral does tear.
TEST(DeepestView, IsNotFarTooCautious) {
    const SampleGrid g = tavrin::host::sample_grid(1024, 768, 64, 1);
    const double narrowest = tavrin::host::narrowest_view_width(-0.743643887037151, 0.13182590420533, 0.75, g);
    const View v = tavrin::host::view_around(-0.743643887037151, 0.13182590420533, narrowest / 5, 1024, 768);
    EXPECT_GT(misplacement(v, g).across, 0.5);
}

TEST(DeepestView, GrowsWithShorterTilesAndShrinksWithFinerSamples) {
    const double cx = -0.743643887037151, cy = 0.13182590420533;
    auto zoom = [&](int tile, int k) {
        return tavrin::host::deepest_zoom(3.5, cx, cy, 0.75, tavrin::host::sample_grid(1024, 768, tile, k));
    };
    EXPECT_GT(zoom(8, 1), 4 * zoom(64, 1));
    EXPECT_LT(zoom(64, 2), zoom(64, 1) / 3);
    // The deepest zoom is default width over the narrowest view.
    EXPECT_DOUBLE_EQ(zoom(64, 1),
                     3.5 / tavrin::host::narrowest_view_width(cx, cy, 0.75, tavrin::host::sample_grid(1024, 768, 64, 1)));
}

struct Refusal {
    const char* name;
    View view;
    const char* says;
    const char* does_not_say = nullptr;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ViewRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ViewRefusal, SaysWhy) {
    const Refusal& r = GetParam();
    const auto refused = tavrin::host::view_problem(r.view, 1024, 768, 64, 1, 3.5);
    ASSERT_TRUE(refused) << "accepted";
    const std::string said = refused->problem + "; allowed: " + refused->allowed;
    EXPECT_NE(said.find(r.says), std::string::npos) << said;
    if (r.does_not_say) {
        EXPECT_EQ(said.find(r.does_not_say), std::string::npos) << said;
    }
}

View spiral(double width) { return tavrin::host::view_around(-0.743643887037151, 0.13182590420533, width, 1024, 768); }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Reasons, ViewRefusal,
    ::testing::Values(
        Refusal{"nan", View{kNaN, 0, 1, 1}, "bounds are not all finite"},
        Refusal{"infinite", View{0, 0, 1, kInf}, "bounds are not all finite"},
        Refusal{"overflowing_width", View{-1e308, 0, 1e308, 1}, "overflows"},
        Refusal{"inverted_x", View{1, 0, 0, 1}, "XMIN must be below XMAX"},
        Refusal{"inverted_y", View{0, 1, 1, 0}, "YMIN below YMAX"},
        Refusal{"equal_x", View{1, 0, 1, 1}, "no width: XMIN equals XMAX"},
        Refusal{"equal_y", View{0, 0.5, 1, 0.5}, "no height: YMIN equals YMAX"},
        // A centre this far out rounds a small view to equal bounds: the
        // centre is the reason, not the bounds.
        Refusal{"centre_1e308", View{1e308, -1.3, 1e308, 1.3}, "puts the centre too far out"},
        Refusal{"centre_1e12", View{1e12 - 1.75, -1.3, 1e12 + 1.75, 1.3}, "allowed: a centre nearer to 0"},
        Refusal{"too_deep", spiral(1e-13), "too deep for double precision"},
        Refusal{"too_deep_names_the_limit", spiral(1e-13),
                "the deepest zoom at the centre -0.743644,0.131826 and size 1024x768, --tile 64 is 4.66e11 (a view "
                "at least 7.51e-12 wide), this view is zoom 3.5"},
        // The limit grows with w + 2 for blocks of w: 5/7.51 of it is (41 + 2)/(64 + 2).
        Refusal{"too_deep_names_a_tile", spiral(5e-12), "--tile 41 reaches it"},
        Refusal{"beyond_every_tile", spiral(1e-15), "too deep", "reaches it"},
        // Shapes beyond the doubles' ratios: the thin axis is too deep.
        Refusal{"too_thin", View{-1, 0.25, 1, 0.25 + 1e-300}, "too deep for double precision"},
        Refusal{"too_thin_far_out", View{1e300, 0.25, 1.0001e300, 0.25 + 1e-300}, "puts the centre too far out"}),
    [](const auto& info) { return std::string(info.param.name); });

// The number in the message, typed back, is accepted; a little deeper is not.
TEST(DeepestView, NumberInTheMessageIsTheLimit) {
    const double cx = -0.743643887037151, cy = 0.13182590420533;
    const auto refused =
        tavrin::host::view_problem(tavrin::host::view_around(cx, cy, 3.5 / 2e13, 1024, 768), 1024, 768, 64, 1, 3.5);
    ASSERT_TRUE(refused);
    const std::string& message = refused->problem;
    const size_t is = message.find(" is ", message.find("the deepest zoom at "));
    ASSERT_NE(is, std::string::npos) << message;
    const double zoom = std::strtod(message.c_str() + is + 4, nullptr);
    EXPECT_GT(zoom, 1e11);
    EXPECT_FALSE(
        tavrin::host::view_problem(tavrin::host::view_around(cx, cy, 3.5 / zoom, 1024, 768), 1024, 768, 64, 1, 3.5));
    EXPECT_TRUE(tavrin::host::view_problem(tavrin::host::view_around(cx, cy, 3.5 / (zoom * 1.01), 1024, 768), 1024,
                                           768, 64, 1, 3.5));
}

}  // namespace
