// Smooth colouring through the tiles: no bands where the orbits escape
// fast, the same bytes on every thread count and whether a tile is
// rendered whole or in stoppable pieces, and inside pixels in the
// palette's inside colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "colour/colour_stage.h"
#include "deep/deep_tiles.h"
#include "render/count_planes.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"
#include "settings/palette.h"
#include "settings/settings_source.h"
#include "settings/view.h"

namespace {

using namespace tavrin::host;

RenderSettings smooth(const char* palette) {
    RenderSettings s;
    s.width = 160;
    s.height = 120;
    s.tile = 32;
    s.iterations = 200;
    s.period = 200;
    s.view = view_around(-0.75, 0.0, 3.5, s.width, s.height);
    s.colouring = Colouring::Smooth;
    s.palette = *find_palette(palette);
    return s;
}

std::vector<unsigned char> picture(const RenderSettings& s, int threads, bool stoppable = false) {
    TileRenderer tiles(s, threads);
    if (stoppable) tiles.set_stop_check([] {});
    std::vector<unsigned char> rgb(static_cast<size_t>(s.width) * s.height * 3);
    ProgressBar progress(0, false);
    tiles.render_rows(0, s.height, rgb.data(), progress);
    return rgb;
}

// The largest step of any channel between two side-by-side or stacked
// pixels whose escape values are both at most `most`: orbits that leave
// fast, away from the boundary.
int largest_step(const std::vector<unsigned char>& rgb, const std::vector<float>& values, int width, int height,
                 float most) {
    int step = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (values[i] > most) continue;
            for (const size_t j : {i + 1, i + static_cast<size_t>(width)}) {
                if ((j == i + 1 && x + 1 == width) || j >= values.size() || values[j] > most) continue;
                for (int c = 0; c < 3; ++c) step = std::max(step, std::abs(int{rgb[3 * i + c]} - int{rgb[3 * j + c]}));
            }
        }
    return step;
}

TEST(SmoothColouring, ShowsNoBandEdges) {
    // grey climbs from black to white and back over a span of 64: about 8
    // levels a count, the height of a band's edge. Neighbours that escape
    // within 4 counts (a third of the picture) differ by a quarter of a
    // count at most here, so by less than 3 levels.
    RenderSettings s = smooth("grey");
    const CountPlanes numbers = render_count_planes(s, 2, true, true);
    const std::vector<unsigned char> rgb = picture(s, 2);
    EXPECT_LT(largest_step(rgb, numbers.escape_values, s.width, s.height, 4.0f), 3);
    // The same gradient over whole counts has an edge at every count: the
    // measure sees bands where there are some.
    const ColourStage stage(s.palette, s.iterations);
    std::vector<unsigned char> banded(rgb.size());
    stage.paint_rgb(numbers.counts.data(), nullptr, numbers.counts.size(), banded.data());
    EXPECT_GE(largest_step(banded, numbers.escape_values, s.width, s.height, 4.0f), 7);
}

// The deep engine's escape values through the same stage and the same
// measure: the view above forced onto the deep engine (neighbours escaping
// within 4 counts), and a view at 1e30 (those within 3 counts of the
// fastest, which escape at about 63).
TEST(SmoothColouring, DeepPicturesShowNoBandEdges) {
    install_deep_engine();
    struct View {
        std::vector<SettingText> settings;
        float above_fastest;  // the measure's bound, from the least escape value; 0: 4 as above
    };
    const std::vector<View> views{
        {{{"engine", "deep"}, {"center", "-0.75,0"}, {"view-width", "3.5"}, {"iterations", "200"}}, 0.0f},
        {{{"center", "-0.22815549365396181921457201409912600673739835117450803237959,"
                     "1.115142508039937359745764636315014068188778090467954603627468"},
          {"zoom", "1e30"},
          {"iterations", "1000"}},
         3.0f}};
    for (const View& view : views) {
        std::vector<SettingText> v = view.settings;
        for (const SettingText& t : std::vector<SettingText>{{"size", "160x120"}, {"tile", "32"}, {"period", "200"},
                                                             {"colouring", "smooth"}, {"palette", "grey"}})
            v.push_back(t);
        const RenderSettings s = resolve_settings(SettingsSource{kCommandLine, v});
        ASSERT_TRUE(s.deep);
        const CountPlanes numbers = render_count_planes(s, 2, true, true);
        float most = 4.0f;
        if (view.above_fastest > 0.0f)
            most = *std::min_element(numbers.escape_values.begin(), numbers.escape_values.end()) + view.above_fastest;
        const std::vector<unsigned char> rgb = picture(s, 2);
        EXPECT_LT(largest_step(rgb, numbers.escape_values, s.width, s.height, most), 3) << v[1].value;
        const ColourStage stage(s.palette, s.iterations);
        std::vector<unsigned char> banded(rgb.size());
        stage.paint_rgb(numbers.counts.data(), nullptr, numbers.counts.size(), banded.data());
        EXPECT_GE(largest_step(banded, numbers.escape_values, s.width, s.height, most), 7) << v[1].value;
    }
}

TEST(SmoothColouring, SameBytesOnEveryThreadCountAndInPieces) {
    for (const char* name : {"viridis", "blue-gold"}) {
        RenderSettings s = smooth(name);
        s.supersample = 2;
        const std::vector<unsigned char> one = picture(s, 1);
        EXPECT_EQ(picture(s, 5), one) << name;
        EXPECT_EQ(picture(s, 3, true), one) << name;
    }
}

// Equalised: the escaping pixels spread evenly over the gradient, the
// same bytes on every thread count and in pieces, with supersampling too.
TEST(SmoothColouring, AnEqualisedPaletteSpreadsThePictureEvenly) {
    RenderSettings s = smooth("grey");
    s.palette.mapping = GradientMapping::Histogram;
    const std::vector<uint32_t> counts = render_count_planes(s, 1, true, false).counts;
    const std::vector<unsigned char> rgb = picture(s, 1);
    std::vector<int> levels;
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i] < static_cast<uint32_t>(s.iterations)) levels.push_back(rgb[3 * i]);
    std::sort(levels.begin(), levels.end());
    // grey's first half climbs from black to white: the quartiles of the
    // levels fall near a quarter, a half and three quarters of 255.
    for (const int q : {1, 2, 3})
        EXPECT_NEAR(levels[levels.size() * q / 4], 255 * q / 4, 24) << "quartile " << q;
    EXPECT_EQ(picture(s, 4), rgb);
    EXPECT_EQ(picture(s, 3, true), rgb);
    s.supersample = 2;
    EXPECT_EQ(picture(s, 4), picture(s, 1, true));
}

TEST(SmoothColouring, InsideTakesThePalettesInsideColour) {
    RenderSettings s = smooth("fire");
    s.palette.inside = 0x123456;
    const std::vector<uint32_t> counts = render_count_planes(s, 1, true, false).counts;
    const std::vector<unsigned char> rgb = picture(s, 1);
    size_t inside = 0;
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i] >= static_cast<uint32_t>(s.iterations)) {
            ++inside;
            EXPECT_EQ(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2], 0x123456) << i;
        }
    EXPECT_GT(inside, counts.size() / 10);
}

TEST(ColourStage, FollowsTheGradientAlongOneTurn) {
    Palette p;
    p.stops = {{0.0, 0x000000}, {0.5, 0xff0000}};
    p.span = 10.0;
    p.offset = 5.0;
    const ColourStage wrap(p, 100);
    const auto red = [&](const ColourStage& stage, float v) { return static_cast<int>(stage.colour_of(1, v) >> 16); };
    // (v + 5) / 10 is the place in the turn: 0.25 is half way to red, 0.75
    // half way back (wrapping to the first stop); within a table entry.
    EXPECT_NEAR(red(wrap, -2.5f), 128, 1);
    EXPECT_NEAR(red(wrap, 0.0f), 255, 1);
    EXPECT_NEAR(red(wrap, 2.5f), 128, 1);
    EXPECT_EQ(wrap.colour_of(1, 17.5f), wrap.colour_of(1, -2.5f));  // a whole turn on
    EXPECT_EQ(wrap.colour_of(100, 0.0f), 0u);                       // at the bound: inside
    p.repeat = GradientRepeat::Mirror;
    p.stops = {{0.0, 0x000000}, {1.0, 0xff0000}};
    const ColourStage mirror(p, 100);
    // Up in the first half of the turn, back down in the second.
    EXPECT_NEAR(red(mirror, 0.0f), 255, 1);
    EXPECT_NEAR(red(mirror, -2.5f), 128, 1);
    EXPECT_NEAR(red(mirror, 2.5f), 128, 1);
    EXPECT_NEAR(red(mirror, -5.0f), 0, 1);
}

}  // namespace
