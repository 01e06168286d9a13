// The whole benchmark: every scene on the plain path, on each instruction
// set the CPU has, and on all threads; then the whole set on all threads
// against one, for how far the speed grows with cores; then whole pictures
// from settings to file, beside their iterating alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/simd/isa.h"

namespace tavrin::bench {

struct IsaRate {
    simd::Isa isa;
    double ips;
};

struct SceneResult {
    std::string name;
    double scalar_ips;            // plain path (formulas: the reference evaluator), one thread
    std::vector<IsaRate> lanes;   // each available instruction set, one thread
    simd::Isa best;               // the set the module picks by itself
    double simd_ips;              // that set, one thread
    double threads_ips;           // that set, `threads` threads
    int threads;
};

struct ScalingResult {
    std::string name;
    int size;
    double one_thread_ips;  // every orbit run to its end
    double threads_ips;
    int threads;
    // With exact cycles stopped, as renders run: the counts' steps per
    // second, and the share of them the kernels took.
    double cycle_stop_one_thread_ips = 0.0;
    double cycle_stop_threads_ips = 0.0;
    double cycle_stop_taken = 0.0;
};

// One picture's times, each the fastest of its passes: the whole way from
// settings to file, and its tiles' iterating alone (see measure.h).
struct PictureResult {
    std::string name;
    std::string settings;  // as `tavrin render` flags
    int width = 0, height = 0, iterations = 0;
    int threads = 1;
    double png_seconds_one_thread = 0, iterate_seconds_one_thread = 0;
    double png_seconds = 0, ppm_seconds = 0, iterate_seconds = 0;  // on `threads` threads
    double steps = 0;  // sum of (count - 1) over the samples
};

// What the cycle check costs where it never stops an orbit: one set's
// speed on the escaping scene without the check and with it, one thread.
struct CycleCheckCost {
    simd::Isa isa;
    double without_ips = 0.0;
    double with_ips = 0.0;
};

// A deep picture's times on all threads: from settings to a PNG file, and
// its reference orbit and tables alone (made once per picture).
struct DeepPictureResult {
    std::string name;
    std::string settings;
    int width = 0, height = 0, iterations = 0;
    int threads = 1;
    double png_seconds = 0;
    double reference_seconds = 0;
    int precision_bits = 0;
    int64_t reference_bytes = 0;
    double steps = 0;  // sum of the counts
};

struct BenchResult {
    std::string cpu;
    std::vector<SceneResult> scenes;
    std::optional<ScalingResult> scaling;    // when chosen
    std::vector<CycleCheckCost> cycle_check;  // empty when not chosen
    std::vector<PictureResult> pictures;
    std::vector<DeepPictureResult> deep_pictures;
};

// Names that choose the thread scaling and the cycle check's cost, beside
// the scenes' and the pictures'.
inline constexpr std::string_view kScalingName = "scaling";
inline constexpr std::string_view kCycleCheckName = "cycle-check";

struct BenchOptions {
    int threads = 1;
    double min_seconds = 0.3;      // per measurement
    int scaling_size = 4096;
    // Scene and picture names, and kScalingName and kCycleCheckName for
    // those figures; empty: all.
    std::vector<std::string> only;
    std::string directory;          // for the pictures' files; empty: TMPDIR or /tmp
};

// Runs the scenes, reporting each to `progress` (a line of text) as it ends.
BenchResult run_bench(const BenchOptions& options, void (*progress)(const std::string& line));

std::string cpu_model();

}  // namespace tavrin::bench
