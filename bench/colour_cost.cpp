// What smooth colouring costs beside the wheel: whole pictures through the
// tile renderer (1024x1024, tiles of 64) with the wheel, and with a
// palette (counts and escape values from iTavrin0_counts, then the colour
// stage), on one thread and on all; and the colour stage alone over the
// same numbers. Prints the best of several passes and the ratios.
//   tavrin_colour_cost [THREADS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "colour/colour_stage.h"
#include "render/count_planes.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"
#include "settings/settings_source.h"

namespace {

using namespace tavrin::host;

double seconds_of(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double picture_seconds(const RenderSettings& s, int threads, std::vector<unsigned char>& rgb) {
    return seconds_of([&] {
        TileRenderer tiles(s, threads);
        ProgressBar progress(0, false);
        tiles.render_rows(0, s.height, rgb.data(), progress);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int all = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
    const std::vector<std::vector<SettingText>> scenes = {
        {{"iterations", "1000"}},
        {{"preset", "seahorse-valley"}, {"iterations", "1000"}},
        {{"family", "julia"}, {"iterations", "1000"}},
    };
    const char* names[] = {"mandelbrot whole set", "seahorse valley", "julia"};
    std::printf("%-22s %7s %10s %10s %8s %12s\n", "scene", "threads", "wheel ms", "smooth ms", "smooth",
                "stage ms");
    for (size_t i = 0; i < scenes.size(); ++i) {
        std::vector<SettingText> values = scenes[i];
        values.push_back({"size", "1024x1024"});
        const RenderSettings wheel = resolve_settings(SettingsSource{"bench", values});
        values.push_back({"palette", "viridis"});
        const RenderSettings smooth = resolve_settings(SettingsSource{"bench", values});
        std::vector<unsigned char> rgb(static_cast<size_t>(wheel.width) * wheel.height * 3);
        // The colour stage alone, over the picture's own numbers.
        const CountPlanes numbers = render_count_planes(smooth, all, true, true);
        const ColourStage stage(smooth.palette, smooth.iterations);
        double stage_best = 1e9;
        for (int pass = 0; pass < 5; ++pass)
            stage_best = std::min(stage_best, seconds_of([&] {
                stage.paint_rgb(numbers.counts.data(), numbers.escape_values.data(), numbers.counts.size(),
                                rgb.data());
            }));
        for (int threads : {1, all}) {
            double best_wheel = 1e9, best_smooth = 1e9;
            for (int pass = 0; pass < 3; ++pass) {
                best_wheel = std::min(best_wheel, picture_seconds(wheel, threads, rgb));
                best_smooth = std::min(best_smooth, picture_seconds(smooth, threads, rgb));
            }
            std::printf("%-22s %7d %10.1f %10.1f %7.3fx %12.2f\n", names[i], threads, best_wheel * 1e3,
                        best_smooth * 1e3, best_smooth / best_wheel, stage_best * 1e3);
        }
    }
}
