// A deep picture through the tile renderer: one reference shared by every
// tile and thread, the same bytes for every thread count, tile size and
// cut into stoppable pieces, and the very bytes of the engine's own render.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "deep/deep_engine.h"
#include "deep/deep_tiles.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"
#include "settings/settings_source.h"

namespace {

using namespace tavrin::host;

// At the Misiurewicz point of the deep presets (and for Julia, the fixed
// point of c = -0.8 + 0.156i), past double precision.
RenderSettings deep_settings(int tile, const std::string& family = "mandelbrot", int supersample = 1) {
    const bool julia = family == "julia";
    std::vector<SettingText> v{
        {"family", family},
        {"center", julia ? "1.52750311864353461078974640244491533756,-0.0759121783522878670718141948263480463"
                         : "-0.22815549365396181921457201409912600673739835117450803237959,"
                           "1.115142508039937359745764636315014068188778090467954603627468"},
        {"zoom", "1e30"},
        {"size", "72x40"},
        {"iterations", "1000"},
        {"shift-even", "3"},
        {"tile", std::to_string(tile)},
        {"supersample", std::to_string(supersample)}};
    if (julia) v.push_back({"c", "-0.8,0.156"});
    RenderSettings s = resolve_settings(SettingsSource{kCommandLine, v});
    EXPECT_TRUE(s.deep);
    return s;
}

struct Picture {
    std::vector<unsigned char> rgb;
    double iterations = 0.0;
};

Picture tiled(const RenderSettings& s, int threads, bool stoppable) {
    TileRenderer tiles(s, threads);
    if (stoppable) tiles.set_stop_check([] {});
    ProgressBar progress(0, false);
    Picture p;
    p.rgb.assign(static_cast<size_t>(s.width) * s.height * 3, 0);
    tiles.render_rows(0, s.height, p.rgb.data(), progress);
    p.iterations = tiles.iteration_sum();
    return p;
}

TEST(DeepTiles, SameBytesForEveryThreadCountTileAndCut) {
    install_deep_engine();
    for (const std::string family : {"mandelbrot", "julia"}) {
        const RenderSettings s = deep_settings(64, family);
        // The engine's own picture, on one thread in one tile.
        const auto reference = tavrin::deep::make_reference(deep_picture(s));
        std::vector<uint32_t> counts(static_cast<size_t>(s.width) * s.height);
        std::vector<unsigned char> rgb(counts.size() * 3, 0);
        const uint64_t sum = tavrin::deep::render_picture(*reference, 1, 1024, counts.data(), rgb.data());

        const Picture one = tiled(s, 1, false);
        EXPECT_EQ(one.rgb, rgb) << family;
        EXPECT_EQ(one.iterations, static_cast<double>(sum));
        for (const auto& [tile, threads, stoppable] : {std::tuple{7, 4, false}, {16, 3, true}, {64, 8, true}}) {
            const Picture p = tiled(deep_settings(tile, family), threads, stoppable);
            EXPECT_EQ(p.rgb, one.rgb) << family << " tile " << tile << " threads " << threads;
            EXPECT_EQ(p.iterations, one.iterations);
        }
        // Not a flat picture: the view shows the set's boundary.
        EXPECT_GT(std::set<uint32_t>(counts.begin(), counts.end()).size(), 10u) << family;
    }
}

// With --supersample K the engine renders the picture's K x K samples a
// pixel, averaged into it as the module's samples are.
TEST(DeepTiles, SupersamplesAreTheEnginesPictureKTimesFiner) {
    install_deep_engine();
    const RenderSettings s = deep_settings(16, "mandelbrot", 2);
    const auto reference = tavrin::deep::make_reference(deep_picture(s));
    const int w = s.width * 2, h = s.height * 2;
    std::vector<uint32_t> counts(static_cast<size_t>(w) * h);
    std::vector<unsigned char> fine(counts.size() * 3, 0);
    tavrin::deep::render_picture(*reference, 2, 64, counts.data(), fine.data());
    std::vector<unsigned char> expected(static_cast<size_t>(s.width) * s.height * 3);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                for (int sy = 0; sy < 2; ++sy)
                    for (int sx = 0; sx < 2; ++sx) sum += fine[(static_cast<size_t>(2 * y + sy) * w + 2 * x + sx) * 3 + ch];
                expected[(static_cast<size_t>(y) * s.width + x) * 3 + ch] = static_cast<unsigned char>((sum + 2) / 4);
            }
    EXPECT_EQ(tiled(s, 3, false).rgb, expected);
}

}  // namespace
