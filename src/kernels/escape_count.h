// Iterating one pixel to its count, and a span of pixels one at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "kernels/lane_inline.h"
#include "kernels/smooth_fraction.h"

namespace tavrin {

// Where a kernel's constant c comes from: the pixel's own point
// (Mandelbrot-like families) or the block's (c_re, c_im) (Julia-like).
enum class Parameter { Pixel, Fixed };

// Steps between two looks for a cycle, on the plain path.
inline constexpr uint32_t kCycleLook = 32;

// The same bits: +0 and -0 differ, a NaN equals its own bits. A step is a
// pure function of z (and of the pixel's constants), so an orbit whose z
// comes back bit for bit repeats forever from there.
inline bool same_bits(double a, double b) {
    uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// A pixel's final count and the steps actually taken to find it.
struct Orbit {
    uint32_t count;
    uint32_t steps;
};

// Count convention: n starts at 1 and grows by one per step; steps are
// taken while n <= max_iter and the current point passes the strict test
// zr^2 + zi^2 < 4 (a NaN fails it). The final n is 1 + steps taken.
//
// With `stop_cycles`, every kCycleLook steps z is compared with a point the
// orbit had earlier (Brent's way: kept at 1, 2, 4, 8 ... looks). That point
// passed the test, so an orbit that returns to it passes every test from
// there on and its count is the bound's, max_iter + 1, as running it to
// the end would give.
//
// With `end` (kEnd), an escaping orbit leaves there the point that failed
// the test.
template <class Step, bool kEnd = false>
inline Orbit escape_orbit(const Step& step, double x, double y, double cr, double ci, uint32_t max_iter,
                          bool stop_cycles, double* end = nullptr) {
    double zr = x, zi = y;
    double a = zr * zr, b = zi * zi;
    uint32_t n = 1;
    double kept_r = zr, kept_i = zi;
    uint32_t looks = 0;
    for (;;) {
        for (uint32_t s = 0; s < kCycleLook; ++s) {
            if (!(n <= max_iter && a + b < 4.0)) {
                if constexpr (kEnd) end[0] = zr, end[1] = zi;
                return {n, n - 1};
            }
            step(zr, zi, a, b, cr, ci);
            a = zr * zr;
            b = zi * zi;
            ++n;
        }
        if (!stop_cycles) continue;
        if (same_bits(zr, kept_r) && same_bits(zi, kept_i)) return {max_iter + 1, n - 1};
        ++looks;
        if ((looks & (looks - 1)) == 0) kept_r = zr, kept_i = zi;
    }
}

template <class Step>
inline uint32_t escape_count(const Step& step, double x, double y, double cr, double ci, uint32_t max_iter,
                             bool stop_cycles = true) {
    return escape_orbit(step, x, y, cr, ci, max_iter, stop_cycles).count;
}

// The most pixels the scan hands to one span.
inline constexpr uint32_t kSpanPixels = 1024;

// Turns the points (xs[k], ys[k]), k < count <= kSpanPixels, into their
// counts, and returns the steps taken in all. Every way of iterating a
// span (one pixel at a time, lanes of pixels) has this form.
template <class Step>
using SpanFn = uint64_t (*)(const Step& step, const double* xs, const double* ys, double c_re, double c_im,
                            uint32_t count, uint32_t max_iter, bool stop_cycles, uint32_t* counts);

// The step for many steps of the same pixels' orbits, with their constants
// c (which it may replace by what it computes from them once): the step
// itself, unless a step's own overload, found by its namespace, says more.
template <class Step, class T>
TAVRIN_LANE_INLINE const Step& steps_for(const Step& step, T& /*cr*/, T& /*ci*/) {
    return step;
}

// A SpanFn that also leaves, for every escaping pixel (count below
// max_iter), the fraction of its smooth escape value in fraction[k] (other
// pixels' are left as they are); `degree` and `log2_degree` are the step's
// (smooth_fraction).
template <class Step>
using EndSpanFn = uint64_t (*)(const Step& step, const double* xs, const double* ys, double c_re, double c_im,
                               uint32_t count, uint32_t max_iter, bool stop_cycles, uint32_t* counts,
                               double degree, double log2_degree, double* fraction);

// The plain way, with the fractions.
template <Parameter P, class Step>
uint64_t scalar_span_ends(const Step& step, const double* xs, const double* ys, double c_re, double c_im,
                          uint32_t count, uint32_t max_iter, bool stop_cycles, uint32_t* counts, double degree,
                          double log2_degree, double* fraction) {
    uint64_t steps = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const double cr = P == Parameter::Pixel ? xs[k] : c_re;
        const double ci = P == Parameter::Pixel ? ys[k] : c_im;
        double end[2] = {0.0, 0.0};
        const Orbit o = escape_orbit<Step, true>(step, xs[k], ys[k], cr, ci, max_iter, stop_cycles, end);
        if (o.count < max_iter) fraction[k] = smooth_fraction(step, end[0], end[1], cr, ci, degree, log2_degree);
        counts[k] = o.count;
        steps += o.steps;
    }
    return steps;
}

// The plain way: one pixel after another.
template <Parameter P, class Step>
uint64_t scalar_span(const Step& step, const double* xs, const double* ys, double c_re, double c_im,
                     uint32_t count, uint32_t max_iter, bool stop_cycles, uint32_t* counts) {
    uint64_t steps = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const double cr = P == Parameter::Pixel ? xs[k] : c_re;
        const double ci = P == Parameter::Pixel ? ys[k] : c_im;
        const Orbit o = escape_orbit(step, xs[k], ys[k], cr, ci, max_iter, stop_cycles);
        counts[k] = o.count;
        steps += o.steps;
    }
    return steps;
}

}  // namespace tavrin
