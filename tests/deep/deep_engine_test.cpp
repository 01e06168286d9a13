// The deep engine against brute-force MPFR iteration of every pixel, at
// depths from 1e15 to 1e1000, and each of its parts shown to be needed;
// its pictures through the tile renderer and the colour stage.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "brute_force.h"
#include "brute_view_of.h"
#include "colour/colour_stage.h"
#include "deep/deep_engine.h"
#include "deep/deep_tiles.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"
#include "settings/settings_source.h"

namespace tavrin::deep_test {
namespace {

using deep::DeepFamily;
using deep::DeepOptions;
using deep::DeepPicture;

constexpr int kThreads = 2;

struct Place {
    const char* name;
    bool julia;
    int power;
    std::string zoom;  // the width is 3.5 / zoom
    uint32_t max_iter;
    int minibrot = 0;  // the period of a minibrot at the centre, or 0
};

void PrintTo(const Place& p, std::ostream* os) { *os << p.name; }

// Where a place's centre is: a Misiurewicz point (Mandelbrot) or the
// repelling fixed point of the Julia set's map, found to the digits the
// depth needs.
PointText centre_of(const Place& p, int digits) {
    if (p.minibrot) {
        // The minibrots that line up towards the Misiurewicz point below;
        // period p is about 10^(1.7 - 0.98 p) across.
        const PointText m = misiurewicz_point(2, 3, -0.2282, 1.1151, digits + 40);
        return minibrot_nucleus(m, 10, -0.228151641438550001, 1.115258747316254375, p.minibrot, digits);
    }
    if (p.julia) return julia_fixed_point(p.power, "-0.8", "0.156", 1.0, 0.0, digits);
    if (p.power == 2) return misiurewicz_point(2, 3, -0.2282, 1.1151, digits);
    return misiurewicz_point(3, 3, -0.2203, 1.1863, digits);
}

int digits_for(const std::string& zoom) { return std::stoi(zoom.substr(zoom.find('e') + 1)) + 20; }

std::string width_for(const std::string& zoom) {
    return "3.5e-" + zoom.substr(zoom.find('e') + 1);
}

DeepPicture picture_of(const Place& p, int64_t w, int64_t h) {
    const PointText c = centre_of(p, digits_for(p.zoom));
    DeepPicture pic;
    pic.family = p.julia ? DeepFamily::julia : DeepFamily::mandelbrot;
    pic.power = p.power;
    pic.center_re = c.re;
    pic.center_im = c.im;
    pic.width = width_for(p.zoom);
    if (p.julia) {
        pic.c_re = "-0.8";
        pic.c_im = "0.156";
    }
    pic.pixels_wide = w;
    pic.pixels_high = h;
    pic.max_iter = p.max_iter;
    return pic;
}

std::vector<uint32_t> deep_counts(const DeepPicture& pic, const DeepOptions& o = {}) {
    const auto ref = deep::make_reference(pic, o);
    std::vector<uint32_t> counts(static_cast<size_t>(pic.pixels_wide * pic.pixels_high));
    deep::render_picture(*ref, kThreads, 16, counts.data(), nullptr);
    return counts;
}

struct Agreement {
    double same = 0.0;    // share of pixels with the same count
    bool glitch = false;  // some 3x3 block differs everywhere
};

Agreement compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int64_t w, int64_t h) {
    Agreement g;
    int64_t same = 0;
    for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
    g.same = static_cast<double>(same) / static_cast<double>(a.size());
    for (int64_t r = 0; r + 3 <= h && !g.glitch; ++r) {
        for (int64_t c = 0; c + 3 <= w && !g.glitch; ++c) {
            bool all = true;
            for (int64_t y = r; y < r + 3; ++y)
                for (int64_t x = c; x < c + 3; ++x) all = all && a[y * w + x] != b[y * w + x];
            g.glitch = all;
        }
    }
    return g;
}

class AgainstBruteForce : public ::testing::TestWithParam<Place> {};

TEST_P(AgainstBruteForce, AgreesOnAlmostEveryPixelWithoutGlitches) {
    const Place& p = GetParam();
    const DeepPicture pic = picture_of(p, 48, 32);
    const auto t0 = std::chrono::steady_clock::now();
    const auto deep = deep_counts(pic);
    const auto t1 = std::chrono::steady_clock::now();
    const auto brute = brute_force_counts(brute_view_of(pic), kThreads);
    const auto t2 = std::chrono::steady_clock::now();
    const Agreement g = compare(deep, brute, pic.pixels_wide, pic.pixels_high);
    uint32_t lo = UINT32_MAX, hi = 0;
    for (uint32_t n : brute) lo = std::min(lo, n), hi = std::max(hi, n);
    std::printf("%s: %.2f%% same, counts %u..%u, deep %.3f s, brute force %.3f s\n", p.name, 100.0 * g.same, lo, hi,
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
    EXPECT_GE(g.same, 0.99);
    EXPECT_FALSE(g.glitch);
    EXPECT_LT(lo, hi) << "a flat picture shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Places, AgainstBruteForce,
                         ::testing::Values(Place{"Mandelbrot_1e15", false, 2, "1e15", 300},
                                           Place{"Mandelbrot_1e30", false, 2, "1e30", 400},
                                           Place{"Mandelbrot_1e100", false, 2, "1e100", 800},
                                           Place{"Mandelbrot_1e320", false, 2, "1e320", 1500},
                                           Place{"Mandelbrot_1e1000", false, 2, "1e1000", 3000},
                                           Place{"Cubic_1e30", false, 3, "1e30", 1000},
                                           Place{"Cubic_1e100", false, 3, "1e100", 2000},
                                           Place{"Julia_1e30", true, 2, "1e30", 1000},
                                           Place{"Julia_1e100", true, 2, "1e100", 2000},
                                           // Interior-heavy: most pixels run to the bound, or
                                           // stop early in an attracting cycle.
                                           Place{"Minibrot_1e30", false, 2, "1e30", 2000, 32},
                                           Place{"Minibrot_1e100", false, 2, "1e100", 2000, 103}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin::deep_test

namespace tavrin::deep_test {
namespace {

// Each part of the technique, switched off where a view needs it.
TEST(DeepParts, WithoutRebasingPixelsThatOutliveAnEarlyEscapingReferenceGlitch) {
    // The Misiurewicz point sits off the centre: the reference (the centre)
    // escapes long before the pixels near the point do.
    const Place p{"off_centre", false, 2, "1e30", 400};
    DeepPicture pic = picture_of(p, 48, 32);
    const PointText m = centre_of(p, digits_for(p.zoom));
    pic.center_re = m.re;
    pic.center_im = sum_text(m.im, "1e-30", digits_for(p.zoom));  // 0.28 of the width above the point
    const auto brute = brute_force_counts(brute_view_of(pic), kThreads);
    const Agreement with = compare(deep_counts(pic), brute, 48, 32);
    DeepOptions off;
    off.rebase = false;
    const Agreement without = compare(deep_counts(pic, off), brute, 48, 32);
    std::printf("rebasing: %.2f%% same; without: %.2f%% same\n", 100 * with.same, 100 * without.same);
    EXPECT_GE(with.same, 0.99);
    EXPECT_FALSE(with.glitch);
    EXPECT_TRUE(without.glitch);
}

TEST(DeepParts, BilinearSkippingKeepsTheColours) {
    const Place places[] = {{"m", false, 2, "1e100", 800}, {"m", false, 2, "1e320", 1500},
                            {"c", false, 3, "1e100", 2000}, {"j", true, 2, "1e100", 2000}};
    for (const Place& p : places) {
        const DeepPicture pic = picture_of(p, 64, 48);
        DeepOptions plain;
        plain.bilinear = false;
        const Agreement g = compare(deep_counts(pic), deep_counts(pic, plain), 64, 48);
        std::printf("power %d%s at %s: %.3f%% same with and without skipping\n", p.power, p.julia ? " Julia" : "",
                    p.zoom.c_str(), 100 * g.same);
        EXPECT_GE(g.same, 0.999) << p.zoom;
    }
}

TEST(DeepParts, StoppingAttractedPixelsEarlyKeepsTheirCounts) {
    // Minibrots whose pixels mostly fall into attracting cycles, with a
    // bound far past where they are stopped.
    const Place places[] = {{"m", false, 2, "1e30", 20000, 32}, {"m", false, 2, "1e100", 20000, 103}};
    for (const Place& p : places) {
        DeepPicture pic = picture_of(p, 48, 32);
        DeepOptions run_out;
        run_out.cycles = false;
        const auto stopped = deep_counts(pic), full = deep_counts(pic, run_out);
        int64_t same = 0, bound = 0;
        for (size_t i = 0; i < full.size(); ++i) same += stopped[i] == full[i], bound += full[i] > p.max_iter;
        std::printf("minibrot at %s: %lld of %zu pixels at the bound, %.3f%% same stopped early\n", p.zoom.c_str(), static_cast<long long>(bound), full.size(), 100.0 * same / full.size());
        EXPECT_GT(bound, 0);
        EXPECT_GE(same, 0.999 * full.size()) << p.zoom;
    }
}

TEST(DeepParts, PastDoublesRangeOnlyTheExponentTypeKeepsThePicture) {
    // Its pixel spacing, 1e-402, is below double's smallest number.
    const Place p{"m", false, 2, "1e400", 1800};
    const DeepPicture pic = picture_of(p, 48, 32);
    DeepOptions off;
    off.exponent = false;
    const auto brute = brute_force_counts(brute_view_of(pic), kThreads);
    const Agreement with = compare(deep_counts(pic), brute, 48, 32);
    const Agreement without = compare(deep_counts(pic, off), brute, 48, 32);
    std::printf("exponent type: %.2f%% same; plain doubles: %.2f%% same\n", 100 * with.same, 100 * without.same);
    EXPECT_GE(with.same, 0.99);
    EXPECT_LT(without.same, 0.5);
}

}  // namespace
}  // namespace tavrin::deep_test

#include "tavrin.h"

namespace tavrin::deep_test {
namespace {

TEST(DeepPictures, BytesDoNotDependOnTilesOrThreads) {
    const Place places[] = {{"m", false, 2, "1e100", 800}, {"j", true, 2, "1e30", 1000}};
    for (const Place& p : places) {
        const DeepPicture pic = picture_of(p, 50, 37);
        const auto ref = deep::make_reference(pic);
        std::vector<uint32_t> a(50 * 37), b(50 * 37);
        std::vector<unsigned char> ra(a.size() * 3, 0), rb(a.size() * 3, 0);
        deep::render_picture(*ref, 1, 64, a.data(), ra.data());
        deep::render_picture(*ref, 3, 7, b.data(), rb.data());
        EXPECT_EQ(a, b);
        EXPECT_EQ(ra, rb);
    }
}

// At a depth the module reaches, the deep engine paints what it paints: the
// same counts to rounding, and the same wheel, period and shifts.
TEST(DeepPictures, ContinuesTheModulesPicture) {
    const int w = 64, h = 48;
    DeepPicture pic;
    pic.center_re = "-0.2281554936539618";
    pic.center_im = "1.1151425080399373";
    pic.width = "3.5e-4";
    pic.pixels_wide = w;
    pic.pixels_high = h;
    pic.max_iter = 500;
    pic.color_period = 20;
    pic.shift_even = 2;
    pic.shift_odd = 0;
    const auto ref = deep::make_reference(pic);
    std::vector<uint32_t> counts(w * h);
    std::vector<unsigned char> deep_rgb(counts.size() * 3, 0);
    deep::render_picture(*ref, kThreads, 16, counts.data(), deep_rgb.data());

    std::vector<unsigned char> red(w * h, 0), green(w * h, 0), blue(w * h, 0);
    render_params block{};
    const double cx = -0.2281554936539618, cy = 1.1151425080399373, span = 3.5e-4;
    block.x_min = cx - span / 2;
    block.x_max = cx + span / 2;
    block.y_min = cy - span * h / w / 2;
    block.y_max = cy + span * h / w / 2;
    block.fractal_type = 0;
    block.power = 2;
    block.max_iter = 500;
    block.color_period = 20;
    block.shift_even = 2;
    block.width = w;
    block.height = h;
    block.stride = -w;  // row 0 of the block is the picture's bottom row
    block.red = red.data() + (h - 1) * w;
    block.green = green.data() + (h - 1) * w;
    block.blue = blue.data() + (h - 1) * w;
    iTavrin0(&block);
    int same = 0;
    for (int i = 0; i < w * h; ++i) {
        same += deep_rgb[3 * i] == red[i] && deep_rgb[3 * i + 1] == green[i] && deep_rgb[3 * i + 2] == blue[i];
    }
    std::printf("%.2f%% of the pixels as the module paints them\n", 100.0 * same / (w * h));
    EXPECT_GE(same, 0.99 * w * h);
}

}  // namespace
}  // namespace tavrin::deep_test

namespace tavrin::deep_test {
namespace {

// A deep picture with a palette goes through the same colour stage as the
// module's: each pixel is the palette's colour of the deep engine's count
// and escape value, on every thread count.
TEST(DeepPictures, TakeThePalettesOfTheColourStage) {
    using namespace tavrin::host;
    install_deep_engine();
    const RenderSettings s = resolve_settings(SettingsSource{
        kCommandLine,
        {{"engine", "deep"}, {"center", "-0.2281554936539618,1.1151425080399373"}, {"view-width", "3.5e-4"},
         {"size", "40x30"}, {"tile", "16"}, {"iterations", "500"}, {"palette", "viridis"}}});
    ASSERT_TRUE(s.deep);
    const auto picture = [&](int threads) {
        TileRenderer tiles(s, threads);
        std::vector<unsigned char> rgb(static_cast<size_t>(s.width) * s.height * 3);
        ProgressBar progress(0, false);
        tiles.render_rows(0, s.height, rgb.data(), progress);
        return rgb;
    };
    const auto ref = deep::make_reference(deep_picture(s));
    std::vector<uint32_t> counts(static_cast<size_t>(s.width) * s.height);
    std::vector<float> values(counts.size());
    deep::render_picture(*ref, 1, 64, counts.data(), nullptr, values.data());
    std::vector<unsigned char> expected(counts.size() * 3);
    ColourStage(s.palette, s.iterations).paint_rgb(counts.data(), values.data(), counts.size(), expected.data());
    const std::vector<unsigned char> one = picture(1);
    EXPECT_EQ(one, expected);
    EXPECT_EQ(picture(3), one);
}

}  // namespace
}  // namespace tavrin::deep_test

#include <cmath>

#include "render/count_planes.h"

namespace tavrin::deep_test {
namespace {

// How far two pictures' escape values lie apart where their counts agree.
struct ValueAgreement {
    double same_counts = 0.0;  // share of pixels with the same count
    double close = 0.0;        // share of those whose values lie within 1e-4
    double most = 0.0;         // the largest |difference| of their values there
};

ValueAgreement compare_values(const std::vector<uint32_t>& ca, const std::vector<float>& va,
                              const std::vector<uint32_t>& cb, const std::vector<float>& vb) {
    ValueAgreement g;
    int64_t same = 0, close = 0;
    for (size_t i = 0; i < ca.size(); ++i) {
        if (ca[i] != cb[i]) continue;
        ++same;

        const double d = std::fabs(static_cast<double>(va[i]) - static_cast<double>(vb[i]));
        g.most = std::max(g.most, d);
        close += d <= 1e-4;
    }
    g.same_counts = static_cast<double>(same) / static_cast<double>(ca.size());
    g.close = static_cast<double>(close) / static_cast<double>(std::max<int64_t>(same, 1));
    return g;
}

// The module's escape values and the deep engine's on a view both render:
// the same counts, and values that differ by the rounding of the pixel's
// point at escape (the module iterates it in doubles, the deep engine as
// the reference plus its difference). Next to the boundary an orbit's long
// stay grows that rounding: a few such pixels differ by up to a few
// hundredths of a count, far below a band.
TEST(DeepEscapeValues, AreTheModulesOnAViewBothRender) {
    using namespace tavrin::host;
    install_deep_engine();
    struct View {
        std::vector<SettingText> v;
    };
    const View views[] = {
        {{{"center", "-0.2281554936539618,1.1151425080399373"}, {"view-width", "3.5e-4"}, {"iterations", "500"}}},
        {{{"center", "-0.75,0.1"}, {"view-width", "0.5"}, {"power", "3"}, {"iterations", "300"}}},
        {{{"family", "julia"}, {"c", "-0.8,0.156"}, {"center", "0.1,0.2"}, {"view-width", "0.8"}, {"iterations", "400"}}},
    };
    for (const View& view : views) {
        std::vector<SettingText> common = view.v;
        common.push_back({"size", "48x36"});
        common.push_back({"tile", "16"});
        auto with = [&](const char* engine) {
            std::vector<SettingText> t = common;
            t.push_back({"engine", engine});
            return resolve_settings(SettingsSource{kCommandLine, t});
        };
        const RenderSettings deep = with("deep"), module = with("double");
        ASSERT_TRUE(deep.deep);
        ASSERT_FALSE(module.deep);
        const CountPlanes a = render_count_planes(deep, kThreads, true, true);
        const CountPlanes b = render_count_planes(module, kThreads, true, true);
        const ValueAgreement g = compare_values(a.counts, a.escape_values, b.counts, b.escape_values);
        std::printf("%s: %.2f%% same counts, %.2f%% of their values within 1e-4, all within %.3g\n",
                    common[0].value.c_str(), 100 * g.same_counts, 100 * g.close, g.most);
        EXPECT_GE(g.same_counts, 0.99);
        EXPECT_GE(g.close, 0.99);
        EXPECT_LT(g.most, 0.25);
    }
}

// Every tile split and thread count gives the same bits, and skipping by
// the tables keeps the values to within the same rounding (grown, as
// above, for the few pixels that stay long next to the boundary).
TEST(DeepEscapeValues, SameBitsOnEveryTileAndThreadAndWithoutSkipping) {
    const Place places[] = {{"m", false, 2, "1e100", 800}, {"j", true, 2, "1e30", 1000}, {"c", false, 3, "1e100", 2000}};
    for (const Place& p : places) {
        const DeepPicture pic = picture_of(p, 50, 37);
        const size_t n = 50 * 37;
        const auto ref = deep::make_reference(pic);
        std::vector<uint32_t> ca(n), cb(n), cc(n);
        std::vector<float> va(n), vb(n), vc(n);
        deep::render_picture(*ref, 1, 64, ca.data(), nullptr, va.data());
        deep::render_picture(*ref, 3, 7, cb.data(), nullptr, vb.data());
        EXPECT_EQ(ca, cb);
        EXPECT_EQ(0, std::memcmp(va.data(), vb.data(), n * sizeof(float))) << p.zoom;
        int escaping = 0;
        for (size_t i = 0; i < n; ++i) escaping += ca[i] < pic.max_iter && va[i] != static_cast<float>(ca[i]);
        EXPECT_GT(escaping, static_cast<int>(n / 2)) << "most pixels escape, with a fraction";
        DeepOptions plain;
        plain.bilinear = false;
        const auto unskipped = deep::make_reference(pic, plain);
        deep::render_picture(*unskipped, kThreads, 16, cc.data(), nullptr, vc.data());
        const ValueAgreement g = compare_values(ca, va, cc, vc);
        std::printf("power %d%s at %s: %.2f%% of the values within 1e-4 with and without skipping, all within %.3g\n",
                    p.power, p.julia ? " Julia" : "", p.zoom.c_str(), 100 * g.close, g.most);
        EXPECT_GE(g.same_counts, 0.999);
        EXPECT_GE(g.close, 0.99) << p.zoom;
        EXPECT_LT(g.most, 0.25) << p.zoom;
    }
}

}  // namespace
}  // namespace tavrin::deep_test
