// The whole benchmark: every scene on the plain path, on each instruction
// set the CPU has, and on all threads; then the whole set on all threads
// against one, for how far the speed grows with cores.
#pragma once

#include <string>
#include <vector>

#include "simd/isa.h"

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
    double one_thread_ips;
    double threads_ips;
    int threads;
};

struct BenchResult {
    std::string cpu;
    std::vector<SceneResult> scenes;
    ScalingResult scaling;
};

struct BenchOptions {
    int threads = 1;
    double min_seconds = 0.3;      // per measurement
    int scaling_size = 4096;
    std::vector<std::string> only;  // scene names; empty: all
};

// Runs the scenes, reporting each to `progress` (a line of text) as it ends.
BenchResult run_bench(const BenchOptions& options, void (*progress)(const std::string& line));

std::string cpu_model();

}  // namespace tavrin::bench
