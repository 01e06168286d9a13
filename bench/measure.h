// Timing a scene: pixel-iterations per second, the steps taken (each
// pixel's final count minus one, summed) over the wall time.
#pragma once

#include "scenes.h"
#include "simd/isa.h"

namespace tavrin::bench {

struct Rate {
    double steps = 0.0;
    double seconds = 0.0;
    double ips() const { return seconds > 0.0 ? steps / seconds : 0.0; }
};

// Renders the scene as an image of size x size pixels, in square blocks
// shared out to `threads` threads, with the kernels' lanes forced to `isa`
// (Scalar: the plain path, and for formulas the reference evaluator).
// Repeats the whole image until at least min_seconds have passed and
// gives the fastest pass.
Rate measure(const Scene& scene, int size, simd::Isa isa, int threads, double min_seconds);

}  // namespace tavrin::bench
