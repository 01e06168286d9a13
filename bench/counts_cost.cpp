// What the numbers behind the picture cost: one 1024x1024 scene rendered
// as 64x64 blocks through iTavrin0 (the wheel), through iTavrin0_counts with
// counts alone and with counts and escape values, on one thread and on
// all. Prints the best of several passes and the ratios to the wheel.
//   tavrin_counts_cost [THREADS [SCENE]]   (SCENE: a part of the scenes' names)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "tavrin.h"

namespace {

// The block side must divide the picture side exactly, because render_once rounds nothing up: 1024
// / 64 gives 16 whole blocks a row and 256 in all.
constexpr int kSize = 1024, kBlock = 64;

// half is half the side of the square view, so half 2.0 around x = -0.5 spans -2.5 to 1.5.
struct Scene {
    const char* name;
    int16_t type, power, max_iter;
    double x, y, half;
    const char* formula = nullptr;  // for type 6
};

enum class Mode { Wheel, Counts, Escape };

// Renders the whole picture once into the caller's buffers and returns the wall seconds, thread
// start and join included. The buffers must hold kSize * kSize entries a plane, three planes for
// rgb.
double render_once(const Scene& s, Mode mode, int threads, std::vector<unsigned char>& rgb,
                   std::vector<uint32_t>& counts, std::vector<float>& escape) {
    const int per_row = kSize / kBlock, blocks = per_row * per_row;
    std::atomic<int> next{0};
    const double step = 2.0 * s.half / kSize;
    auto work = [&] {
        // Each fetch_add hands a block number to one thread only, and a thread leaves once the
        // number reaches 256. Blocks cover separate pixels, so the shared buffers need no lock.
        for (int i; (i = next.fetch_add(1)) < blocks;) {
            const int bx = i % per_row, by = i / per_row;
            render_params b{};
            b.fractal_type = s.type;
            b.power = s.power;
            b.max_iter = s.max_iter;
            b.color_period = 60;
            b.width = b.height = kBlock;
            b.stride = kSize;
            // With half 2.0 the step is 4 / 1024 = 0.00390625, so column 1 of the whole set starts
            // at -2.5 + 64 * 0.00390625 = -2.25 and ends at -2.0.
            b.x_min = s.x - s.half + bx * kBlock * step;
            b.x_max = b.x_min + kBlock * step;
            b.y_min = s.y - s.half + by * kBlock * step;
            b.y_max = b.y_min + kBlock * step;
            b.c_re = -0.8, b.c_im = 0.156;
            if (s.type == TAVRIN_TYPE_FORMULA) std::strcpy(b.formula_text, s.formula);
            // Offset of the block's first pixel in a picture-wide plane: block 17 has bx = 1 and
            // by = 1, hence 64 * 1024 + 64 = 65600. The stride of kSize carries each further row
            // to its place.
            const size_t at = static_cast<size_t>(by) * kBlock * kSize + static_cast<size_t>(bx) * kBlock;
            if (mode == Mode::Wheel) {
                b.red = rgb.data() + at;
                b.green = rgb.data() + kSize * kSize + at;
                b.blue = rgb.data() + 2 * kSize * kSize + at;
                iTavrin0(&b);
            } else {
                const tavrin_count_planes planes{counts.data() + at,
                                                 mode == Mode::Escape ? escape.data() + at : nullptr, kSize, kSize};
                iTavrin0_counts(&b, &planes);
            }
        }
    };
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too; one thread means an empty pool.
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int all = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
    const Scene scenes[] = {
        {"mandelbrot whole set", 0, 2, 1000, -0.5, 0.0, 2.0},
        {"mandelbrot seahorse valley", 0, 2, 1000, -0.7436, 0.1318, 0.01},
        {"julia", 1, 2, 1000, 0.0, 0.0, 1.6},
        {"formula ((z^2)+c)", 6, 2, 1000, -0.5, 0.0, 2.0, "((z^2)+c)"},
        {"formula ((z^2)+(c*c))", 6, 2, 1000, 0.0, 0.0, 1.5, "((z^2)+(c*c))"},
        {"formula (((z*z)*c)+c)", 6, 2, 1000, 0.0, 0.0, 2.0, "(((z*z)*c)+c)"},
    };
    std::vector<unsigned char> rgb(3 * kSize * kSize);
    std::vector<uint32_t> counts(kSize * kSize);
    std::vector<float> escape(kSize * kSize);
    std::printf("%-30s %7s %10s %10s %10s %8s %8s\n", "scene", "threads", "wheel ms", "counts ms", "smooth ms",
                "counts", "smooth");
    for (const Scene& s : scenes) {
        if (argc > 2 && std::strstr(s.name, argv[2]) == nullptr) continue;
        for (int threads : {1, all}) {
            double best[3] = {1e9, 1e9, 1e9};
            for (int pass = 0; pass < 5; ++pass)
                for (Mode m : {Mode::Wheel, Mode::Counts, Mode::Escape}) {
                    // The enum's order is the index into best: 0 wheel, 1 counts, 2 escape. The
                    // ratios printed below divide by entry 0. Running the modes in turn within a
                    // pass spreads a slow spell of the machine over all three.
                    const int i = static_cast<int>(m);
                    best[i] = std::min(best[i], render_once(s, m, threads, rgb, counts, escape));
                }
            std::printf("%-30s %7d %10.1f %10.1f %10.1f %7.3fx %7.3fx\n", s.name, threads, best[0] * 1e3,
                        best[1] * 1e3, best[2] * 1e3, best[1] / best[0], best[2] / best[0]);
        }
    }
}
