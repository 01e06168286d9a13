// The benchmark's pictures: settings a person could give, the whole-set
// picture the same scene as the thread-scaling figures, and the
// iterating it times the very work of the picture.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kernels/simd/dispatch.h"
#include "measure.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"
#include "scenes.h"
#include "settings/settings_source.h"
#include "settings/view.h"

namespace {

using namespace tavrin;

host::RenderSettings resolve(const bench::Picture& p) {
    return host::resolve_settings(host::SettingsSource{"bench", p.settings});
}

TEST(BenchPictures, EveryPictureResolvesUnderItsOwnName) {
    std::set<std::string> names;
    for (const bench::Picture& p : bench::pictures()) {
        EXPECT_TRUE(names.insert(std::string(p.name)).second) << p.name;
        EXPECT_NO_THROW(resolve(p)) << p.name;
    }
    for (const char* name : {"default", "standard", "standard-10000", "deep-minibrot", "julia-rabbit", "formula",
                             "whole-set"})
        EXPECT_EQ(names.count(name), 1u) << name;
}

// The deep pictures are past double precision, each under a name of its own.
TEST(BenchPictures, DeepPicturesAreTheDeepEngines) {
    std::set<std::string> names;
    for (const bench::Picture& p : bench::pictures()) names.insert(std::string(p.name));
    for (const bench::Picture& p : bench::deep_pictures()) {
        EXPECT_TRUE(names.insert(std::string(p.name)).second) << p.name;
        EXPECT_TRUE(resolve(p).deep) << p.name;
    }
    for (const char* name : {"deep-1e30", "deep-1e100", "deep-1e320", "deep-1e1000"})
        EXPECT_EQ(names.count(name), 1u) << name;
}

TEST(BenchPictures, WholeSetIsTheScalingScene) {
    for (const bench::Picture& p : bench::pictures()) {
        if (p.name != "whole-set") continue;
        const host::RenderSettings s = resolve(p);
        const bench::Scene& w = bench::whole_set();
        const host::View v = host::view_around(w.center_x, w.center_y, w.view_width, s.width, s.height);
        EXPECT_EQ(s.width, 4096);
        EXPECT_EQ(s.height, 4096);
        EXPECT_EQ(s.view.x_min, v.x_min);
        EXPECT_EQ(s.view.x_max, v.x_max);
        EXPECT_EQ(s.view.y_min, v.y_min);
        EXPECT_EQ(s.view.y_max, v.y_max);
        EXPECT_EQ(s.iterations, bench::kSceneMaxIter);
        // The same blocks as the scaling scene's, at the renderer's tile size.
        render_params tile{};
        host::place_block(s.view, s.width, s.height, host::GridRect{64, 128, 64, 64}, tile);
        const render_params scene = bench::scene_block(w, 4096, 64, 128, 64);
        EXPECT_EQ(tile.x_min, scene.x_min);
        EXPECT_EQ(tile.y_min, scene.y_min);
        EXPECT_EQ(tile.x_max, scene.x_max);
        EXPECT_EQ(tile.y_max, scene.y_max);
        EXPECT_EQ(s.period, scene.color_period);
        return;
    }
    FAIL() << "no whole-set picture";
}

TEST(BenchPictures, IteratingAloneDoesThePicturesWork) {
    struct Case {
        int width, height, tile, supersample, iterations;
    };
    for (const Case c : {Case{100, 70, 16, 1, 200}, Case{45, 61, 7, 3, 90}}) {
        host::RenderSettings s;
        s.width = c.width;
        s.height = c.height;
        s.tile = c.tile;
        s.supersample = c.supersample;
        s.iterations = c.iterations;
        s.period = c.iterations;
        s.view = host::view_around(-0.6, 0.0, 3.0, c.width, c.height);
        host::TileRenderer tiles(s, 3);
        host::ProgressBar progress(0, false);
        std::vector<unsigned char> rgb(static_cast<size_t>(c.width) * c.height * 3);
        tiles.render_rows(0, c.height, rgb.data(), progress);
        const double samples = double(c.width) * c.height * c.supersample * c.supersample;
        EXPECT_EQ(bench::iterate_tiles(s, 3, 0.0).steps, tiles.iteration_sum() - samples)
            << c.width << "x" << c.height << " tile " << c.tile << " supersample " << c.supersample;
    }
}

}  // namespace

// The cycle check's cost is timed where it can only cost: no orbit of the
// escaping scene is stopped, so the steps taken with the check are all the
// steps, and the lanes' figure times the check alone.
TEST(BenchScenes, NoOrbitOfTheEscapingSceneIsStoppedInACycle) {
    const bench::Rate with = bench::measure(bench::escaping(), 256, simd::active_isa(), 2, 0.0, true);
    EXPECT_GT(with.steps, 256.0 * 256.0 * 20.0);  // long orbits: the check runs many times
    EXPECT_EQ(with.taken, with.steps);
}
