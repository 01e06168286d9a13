// The ranges the renderer accepts, stated once for the flags, the params
// files and --help.
#pragma once

#include <cstdint>

namespace tavrin::host {

struct IntRange {
    const char* flag;
    int64_t lo;
    int64_t hi;
};

// The module's size and iteration fields are 16-bit: a block is at most
// 32767 pixels wide or high and iterates at most 32767 steps. The image
// itself is cut into tiles, so it may be far larger than one block.
inline constexpr IntRange kImageSide{"--size", 1, 100000};
inline constexpr IntRange kIterations{"--iterations", 1, 32767};
inline constexpr IntRange kPeriod{"--period", 1, 32767};
inline constexpr IntRange kShift{"--shift", 0, 11};
inline constexpr IntRange kPower{"--power", 2, 32767};
// Formulas read the power through the letter n, any 16-bit value.
inline constexpr IntRange kFormulaPower{"--power", -32768, 32767};
inline constexpr IntRange kTile{"--tile", 1, 512};
inline constexpr IntRange kSupersample{"--supersample", 1, 8};
// The deep engine (mandelbrot and julia past double precision) counts in
// 32 bits and has its own bound on the power; its deepest zoom is stated on
// the family's own view width.
inline constexpr IntRange kDeepIterations{"--iterations", 1, 10000000};
inline constexpr IntRange kDeepPeriod{"--period", 1, 10000000};
inline constexpr IntRange kDeepPower{"--power", 2, 64};
inline constexpr int kDeepestZoomExponent = 10000;  // zoom at most 1e10000
inline constexpr int kDeepFarthest = 300;           // coordinates below 1e301 in size
inline constexpr IntRange kThreads{"--threads", 1, 1024};

// A tile of t x t pixels is one block of (t*K) x (t*K) samples; this bounds
// the per-thread buffer to 3 MiB.
inline constexpr int64_t kMaxBlockSide = 1024;

inline constexpr int kDefaultTile = 64;

}  // namespace tavrin::host
