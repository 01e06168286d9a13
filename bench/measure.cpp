#include "measure.h"

#include <chrono>
#include <vector>

#include "render/parallel_for.h"
#include "simd/dispatch.h"

namespace tavrin::bench {

namespace {

// Small enough that all threads finish together, large enough that each
// block fills the lanes for many spans.
constexpr int kBlockSide = 64;

}  // namespace

Rate measure(const Scene& scene, int size, simd::Isa isa, int threads, double min_seconds) {
    const int per_side = (size + kBlockSide - 1) / kBlockSide;
    const int64_t blocks = int64_t{per_side} * per_side;
    std::vector<std::vector<unsigned char>> planes(static_cast<size_t>(threads),
                                                   std::vector<unsigned char>(3 * kBlockSide * kBlockSide));
    std::vector<double> steps(static_cast<size_t>(blocks));

    simd::force_isa(isa);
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
            b.green = p + kBlockSide * kBlockSide;
            b.blue = p + 2 * kBlockSide * kBlockSide;
            iTavrin0(&b);
            const double pixels = static_cast<double>(b.width) * b.height;
            steps[static_cast<size_t>(i)] = b.mean_iter * pixels - pixels;
        });
        Rate pass;
        for (double s : steps) pass.steps += s;
        pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (best.seconds == 0.0 || pass.ips() > best.ips()) best = pass;
        spent += pass.seconds;
    } while (spent < min_seconds);
    simd::unforce_isa();
    return best;
}

}  // namespace tavrin::bench
