// The deep engine's figures: against brute-force MPFR on the same view,
// size and threads; the effective speed (sum of counts per second) of a
// deep interior-heavy picture against the module's on a shallow one; the
// reference's share of the time and its memory.
// Usage: tavrin_deep_bench [THREADS] [PICTURE.ppm] [ITERATIONS]
//   THREADS: every core; ITERATIONS: of the interior-heavy view, 100000 and
//   1000000 when not given.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "brute_force.h"
#include "brute_view_of.h"
#include "deep/deep_engine.h"
#include "render/parallel_for.h"
#include "tavrin.h"

namespace {

using namespace tavrin;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Timed {
    double seconds = 0.0, reference_seconds = 0.0;
    uint64_t counts = 0;
    deep::ReferenceStats stats;
};

Timed time_deep(const deep::DeepPicture& pic, int threads, int tile, std::vector<uint32_t>& counts,
                std::vector<unsigned char>* rgb = nullptr) {
    Timed t;
    const auto start = Clock::now();
    const auto ref = deep::make_reference(pic);
    counts.assign(static_cast<size_t>(pic.pixels_wide * pic.pixels_high), 0);
    if (rgb) rgb->assign(counts.size() * 3, 0);
    t.counts = deep::render_picture(*ref, threads, tile, counts.data(), rgb ? rgb->data() : nullptr);
    t.seconds = since(start);
    t.stats = deep::stats_of(*ref);
    t.reference_seconds = t.stats.seconds;
    return t;
}

// The module on the shallow default view, in 64-pixel tiles on every thread.
double module_speed(int w, int h, int16_t max_iter, int threads, uint64_t& sum) {
    const int tile = 64;
    const int cols = (w + tile - 1) / tile, bands = (h + tile - 1) / tile;
    std::vector<double> means(static_cast<size_t>(cols * bands));
    const double x0 = -0.75 - 1.75, width = 3.5, dx = width / w, y0 = -dx * h / 2;
    std::vector<std::vector<unsigned char>> planes(static_cast<size_t>(threads),
                                                   std::vector<unsigned char>(3 * tile * tile));
    const auto start = Clock::now();
    host::parallel_for(cols * bands, threads, [&](int64_t i, int worker) {
        const int c = static_cast<int>(i % cols), b = static_cast<int>(i / cols);
        const int tw = std::min(tile, w - c * tile), th = std::min(tile, h - b * tile);
        render_params p{};
        p.fractal_type = 0;
        p.power = 2;
        p.max_iter = max_iter;
        p.color_period = 64;
        p.x_min = x0 + c * tile * dx;
        p.x_max = p.x_min + tw * dx;
        p.y_min = y0 + b * tile * dx;
        p.y_max = p.y_min + th * dx;
        p.width = static_cast<int16_t>(tw);
        p.height = static_cast<int16_t>(th);
        p.stride = static_cast<int16_t>(tw);
        unsigned char* buf = planes[static_cast<size_t>(worker)].data();
        p.red = buf;
        p.green = buf + tile * tile;
        p.blue = buf + 2 * tile * tile;
        iTavrin0(&p);
        means[static_cast<size_t>(i)] = p.mean_iter * tw * th;
    });
    const double seconds = since(start);
    double total = 0.0;
    for (double m : means) total += m;
    sum = static_cast<uint64_t>(total);
    return seconds;
}

// Debian's fractalnow in multiple precision on the same view, every pixel
// computed (-i 1); 0 when it is not installed or fails.
double fractalnow_seconds(const deep::DeepPicture& p, int threads, int bits) {
    if (std::system("command -v fractalnow >/dev/null 2>&1") != 0) return 0.0;
    char dir[] = "/tmp/tavrin-deep-bench-XXXXXX";
    if (!mkdtemp(dir)) return 0.0;
    const std::string config = std::string(dir) + "/view.config", out = std::string(dir) + "/view.ppm";
    {
        // The span is given as the bench's "3.5e-N" width and its height.
        std::ofstream f(config);
        const double h = 3.5 * static_cast<double>(p.pixels_high) / static_cast<double>(p.pixels_wide);
        f << "c075\nmandelbrot\n"
          << p.center_re << " " << p.center_im << " " << p.width << " " << h << p.width.substr(3) << "\n2 "
          << p.max_iter << "\n1\n0x0\niterationcount\ndiscrete\nidentity\n0.025 0\n0 0xff 1 0xffffff\n";
    }
    const std::string command = "fractalnow -q -l mp -L " + std::to_string(bits) + " -i 1 -j " +
                                std::to_string(threads) + " -c " + config + " -x " +
                                std::to_string(p.pixels_wide) + " -y " + std::to_string(p.pixels_high) + " -o " + out;
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = since(start);
    std::remove(config.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return status == 0 ? seconds : 0.0;
}

void write_ppm(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

void print_memory(const deep::ReferenceStats& s) {
    std::printf("  reference: %d bits, %lld orbit points kept, %lld table entries, %.3f MB: %.0f bytes per point, "
                "%.0f MB per million iterations\n",
                s.precision_bits, static_cast<long long>(s.orbit_length), static_cast<long long>(s.table_entries),
                s.bytes / 1e6, static_cast<double>(s.bytes) / static_cast<double>(s.orbit_length),
                static_cast<double>(s.bytes) / static_cast<double>(s.orbit_length));
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
    const std::string picture_path = argc > 2 ? argv[2] : "";
    std::vector<uint32_t> bounds = {100000, 1000000};
    if (argc > 3) bounds = {static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10))};
    std::printf("deep engine figures, %d threads\n\n", threads);

    // The minibrots that line up towards a Misiurewicz point: period p has
    // about 10^(1.7 - 0.98 p) across.
    const auto m = deep_test::misiurewicz_point(2, 3, -0.2282, 1.1151, 140);
    auto nucleus = [&](int period) {
        return deep_test::minibrot_nucleus(m, 10, -0.228151641438550001, 1.115258747316254375, period, 140);
    };

    // 1. Against brute force on the same views: a minibrot filling about
    // a third of the width, and the Misiurewicz point's spirals.
    // The spirals' pixels escape early, so brute force is quick there: a
    // larger picture keeps the threads' start-up out of the deep figure.
    std::printf("against brute-force MPFR, same view, size and threads:\n");
    const auto spiral = deep_test::misiurewicz_point(2, 3, -0.2282, 1.1151, 140);
    const struct {
        const char* zoom;
        int exponent, period;
        uint32_t iterations;
    } views[] = {{"1e30", 30, 32, 5000}, {"1e30", 30, 0, 5000}, {"1e100", 100, 103, 5000}, {"1e100", 100, 0, 5000}};
    for (const auto& v : views) {
        const auto c = v.period ? nucleus(v.period) : spiral;
        deep::DeepPicture pic;
        pic.center_re = c.re;
        pic.center_im = c.im;
        pic.width = "3.5e-" + std::to_string(v.exponent);
        pic.pixels_wide = v.period ? 128 : 384;
        pic.pixels_high = v.period ? 96 : 288;
        pic.max_iter = v.iterations;
        std::vector<uint32_t> counts;
        const Timed d = time_deep(pic, threads, 8, counts);
        const auto start = Clock::now();
        const auto brute = deep_test::brute_force_counts(deep_test::brute_view_of(pic), threads);
        const double bs = since(start);
        size_t same = 0;
        for (size_t i = 0; i < counts.size(); ++i) same += counts[i] == brute[i];
        size_t black = 0;
        for (uint32_t n : counts) black += n > pic.max_iter;
        char what[64];
        if (v.period) {
            std::snprintf(what, sizeof what, "period-%d minibrot", v.period);
        } else {
            std::snprintf(what, sizeof what, "Misiurewicz point");
        }
        std::printf("  zoom %-6s %s, %lldx%lld, %u iterations (%.0f%% of pixels at the bound): deep %.4f s (reference "
                    "%.1f%%), brute force %.3f s: %.0fx faster, %.2f%% same counts\n",
                    v.zoom, what, static_cast<long long>(pic.pixels_wide), static_cast<long long>(pic.pixels_high),
                    v.iterations, 100.0 * black / counts.size(), d.seconds,
                    100.0 * d.reference_seconds / d.seconds, bs, bs / d.seconds, 100.0 * same / counts.size());
        const double fs = fractalnow_seconds(pic, threads, 64 + 4 * v.exponent);
        if (fs > 0.0) {
            std::printf("  zoom %-6s Debian's fractalnow -l mp -L %d, every pixel: %.3f s: deep is %.0fx faster\n", v.zoom,
                        64 + 4 * v.exponent, fs, fs / d.seconds);
        }
    }

    // 2. A deep interior-heavy picture: a minibrot of period 106 across
    // about half the width, at zoom about 3e102.
    // The module's best of five: a short run that a busy machine slows most.
    uint64_t msum = 0;
    double ms = HUGE_VAL;
    for (int k = 0; k < 5; ++k) ms = std::min(ms, module_speed(1920, 1080, 32767, threads, msum));
    std::printf("\nmodule, shallow default view, 1920x1080, 32767 iterations (its bound), best of 5: %.3f s, effective "
                "speed %.3g counts/s\n", ms, msum / ms);
    const auto n = nucleus(106);
    for (uint32_t bound : bounds) {
        deep::DeepPicture pic;
        pic.center_re = n.re;
        pic.center_im = n.im;
        pic.width = "1.2e-102";
        pic.color_period = 1000;
        pic.pixels_wide = 1920;
        pic.pixels_high = 1080;
        pic.max_iter = bound;
        std::vector<uint32_t> counts;
        std::vector<unsigned char> rgb;
        const Timed d = time_deep(pic, threads, 32, counts, &rgb);
        size_t black = 0;
        for (uint32_t c : counts) black += c > pic.max_iter;
        const double pixels = static_cast<double>(counts.size());
        std::printf("deep interior-heavy view: period-106 minibrot, zoom 3e102, 1920x1080, %u iterations:\n", bound);
        std::printf("  %.3f s (reference and tables %.4f s, %.2f%% of it), %.1f%% of pixels at the bound\n", d.seconds,
                    d.reference_seconds, 100.0 * d.reference_seconds / d.seconds, 100.0 * black / pixels);
        std::printf("  effective speed %.3g counts/s (%.3g counts): deep / module %.2f\n", d.counts / d.seconds,
                    static_cast<double>(d.counts), (d.counts / d.seconds) / (msum / ms));
        print_memory(d.stats);
        if (!picture_path.empty()) write_ppm(picture_path, 1920, 1080, rgb);
    }

    // 3. The time and memory of an orbit that neither escapes nor repeats,
    // past double's range (both number types kept): the cusp of the main
    // cardioid, whose orbit creeps towards 1/2 as 1/k, at zoom 1e320.
    {
        deep::DeepPicture pic;
        pic.center_re = "0.25";
        pic.width = "3.5e-320";
        pic.pixels_wide = 1;
        pic.pixels_high = 1;
        pic.max_iter = 1000000;
        const auto ref = deep::make_reference(pic);
        std::printf("\nreference orbit that neither escapes nor repeats, zoom 1e320, 1000000 iterations: %.3f s\n",
                    deep::stats_of(*ref).seconds);
        print_memory(deep::stats_of(*ref));
    }
    return 0;
}
