/*
 * Times rendering at three depths: the kernels on a square scene, the kernels on a real picture's
 * tiles, and the whole way from settings text to finished file. Each timer repeats full passes
 * until the clocked seconds reach the minimum, so at least one pass runs even for a minimum of
 * zero, and keeps the best. The two kernel timers share blocks out through parallel_for, giving
 * each worker its own pixel planes and each block its own result slot, and add the slots up once
 * the workers are done.
 */
#include "measure.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "render/block_request.h"
#include "render/parallel_for.h"
#include "render/render_job.h"
#include "settings/settings_source.h"
#include "settings/view.h"
#include "kernels/scan.h"
#include "kernels/simd/dispatch.h"

namespace tavrin::bench {

namespace {

// Small enough that all threads finish together, large enough that each
// block fills the lanes for many spans.
constexpr int kBlockSide = 64;

}  // namespace

// Sets the lanes and the cycle stop before the first block runs and changes them back only after
// the last pass, so every pass is measured under the same choice.
Rate measure(const Scene& scene, int size, simd::Isa isa, int threads, double min_seconds, bool stop_cycles) {
    // Rounded up so the edge is covered: size 1000 gives 16 blocks a side, the last one 1000 - 960
    // = 40 pixels wide.
    const int per_side = (size + kBlockSide - 1) / kBlockSide;
    const int64_t blocks = int64_t{per_side} * per_side;
    // The pixels are thrown away: a worker overwrites its planes with each new block.
    std::vector<std::vector<unsigned char>> planes(static_cast<size_t>(threads),
                                                   std::vector<unsigned char>(3 * kBlockSide * kBlockSide));
    // Summing by slot after the loop keeps the floating-point total independent of which worker
    // finished first.
    std::vector<double> steps(static_cast<size_t>(blocks)), taken(static_cast<size_t>(blocks));

    simd::force_isa(isa);
    set_cycle_stop(stop_cycles);
    // The fastest of the passes: other work on the machine only slows passes.
    Rate best;
    double spent = 0.0;
    do {
        const auto start = std::chrono::steady_clock::now();
        host::parallel_for(blocks, threads, [&](int64_t i, int worker) {
            render_params b = scene_block(scene, size, static_cast<int>(i % per_side) * kBlockSide,
                                          static_cast<int>(i / per_side) * kBlockSide, kBlockSide);
            unsigned char* p = planes[static_cast<size_t>(worker)].data();
            b.red = p;
            // Offsets are those of a full block even when an edge block is smaller, so the planes
            // stay apart and within the buffer.
            b.green = p + kBlockSide * kBlockSide;
            b.blue = p + 2 * kBlockSide * kBlockSide;
            iTavrin0(&b);
            const double pixels = static_cast<double>(b.width) * b.height;
            // The mean times the pixels is the sum of counts; taking one off per pixel leaves the
            // steps. For 4096 pixels with mean 11 that is 45056 - 4096 = 40960.
            steps[static_cast<size_t>(i)] = b.mean_iter * pixels - pixels;
            // Read on the same worker straight after its block, before that worker starts another.
            taken[static_cast<size_t>(i)] = static_cast<double>(last_block_steps());
        });
        Rate pass;
        for (double s : steps) pass.steps += s;
        for (double s : taken) pass.taken += s;
        pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Zero seconds marks that no pass has been kept yet.
        if (best.seconds == 0.0 || pass.ips() > best.ips()) best = pass;
        spent += pass.seconds;
    } while (spent < min_seconds);
    simd::unforce_isa();
    // Leaves the cycle stop on, whatever it was before the call.
    set_cycle_stop(true);
    return best;
}

// Fills only steps and seconds; taken stays 0 in the result.
Rate iterate_tiles(const host::RenderSettings& s, int threads, double min_seconds) {
    // Sides from here on are in samples, not pixels: a tile of 64 with supersample 2 is rendered
    // as 128 x 128.
    const int k = s.supersample, side = s.tile * k;
    const int64_t cols = (s.width + s.tile - 1) / s.tile, bands = (s.height + s.tile - 1) / s.tile;
    const render_params base = host::block_template(s);
    std::vector<std::vector<unsigned char>> planes(static_cast<size_t>(threads),
                                                   std::vector<unsigned char>(3 * static_cast<size_t>(side) * side));
    std::vector<double> steps(static_cast<size_t>(cols * bands));
    Rate best;
    double spent = 0.0;
    do {
        const auto start = std::chrono::steady_clock::now();
        host::parallel_for(cols * bands, threads, [&](int64_t i, int worker) {
            const int64_t col0 = (i % cols) * s.tile, row0 = (i / cols) * s.tile;
            // Clipped in pixels first and scaled afterwards: width 100 with tiles of 64 and k = 2
            // leaves a last tile of 36 pixels, 72 samples.
            const int w = static_cast<int>(std::min<int64_t>(s.tile, s.width - col0)) * k;
            const int h = static_cast<int>(std::min<int64_t>(s.tile, s.height - row0)) * k;
            render_params b = base;
            // The grid and the rectangle are both scaled by k; scaling only one would shift the
            // tile within the view.
            host::place_block(s.view, int64_t{s.width} * k, int64_t{s.height} * k,
                              host::GridRect{col0 * k, row0 * k, w, h}, b);
            b.width = static_cast<int16_t>(w);
            b.height = static_cast<int16_t>(h);
            b.stride = static_cast<int16_t>(w);
            unsigned char* p = planes[static_cast<size_t>(worker)].data();
            b.red = p;
            b.green = p + static_cast<size_t>(w) * h;
            b.blue = p + 2 * static_cast<size_t>(w) * h;
            iTavrin0(&b);
            const double pixels = static_cast<double>(w) * h;
            steps[static_cast<size_t>(i)] = b.mean_iter * pixels - pixels;
        });
        Rate pass;
        for (double n : steps) pass.steps += n;
        pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Every pass does the same tiles, so the shortest time is also the highest rate.
        if (best.seconds == 0.0 || pass.seconds < best.seconds) best = pass;
        spent += pass.seconds;
    } while (spent < min_seconds);
    return best;
}

double picture_seconds(const Picture& picture, host::ImageFormat format, int threads, double min_seconds,
                       const std::string& path) {
    double best = 0.0, spent = 0.0;
    do {
        // Each pass makes a new file: replacing the last pass's would add
        // the file system's work of dropping it, which is no part of this
        // picture (ext4, say, writes out a file renamed over another).
        ::unlink(path.c_str());
        // The clock starts before the settings are resolved, so reading their text is part of the
        // figure, while the unlink above is not.
        const auto start = std::chrono::steady_clock::now();
        const host::RenderSettings s = host::resolve_settings(host::SettingsSource{"bench", picture.settings});
        host::RunOptions o;
        o.output = path;
        o.format = format;
        o.threads = threads;
        o.quiet = true;
        host::run_render(s, o);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (best == 0.0 || seconds < best) best = seconds;
        spent += seconds;
    } while (spent < min_seconds);
    return best;
}

}  // namespace tavrin::bench
