// Iterating one pixel to its count, and a span of pixels one at a time.
#pragma once

#include <cstdint>

namespace tavrin {

// Where a kernel's constant c comes from: the pixel's own point
// (Mandelbrot-like families) or the block's (c_re, c_im) (Julia-like).
enum class Parameter { Pixel, Fixed };

// Count convention: n starts at 1 and grows by one per step; steps are
// taken while n <= max_iter and the current point passes the strict test
// zr^2 + zi^2 < 4 (a NaN fails it). The final n is 1 + steps taken.
template <class Step>
inline uint32_t escape_count(const Step& step, double x, double y, double cr, double ci,
                             uint32_t max_iter) {
    double zr = x, zi = y;
    double a = zr * zr, b = zi * zi;
    uint32_t n = 1;
    while (n <= max_iter && a + b < 4.0) {
        step(zr, zi, a, b, cr, ci);
        a = zr * zr;
        b = zi * zi;
        ++n;
    }
    return n;
}

// The most pixels the scan hands to one span.
inline constexpr uint32_t kSpanPixels = 1024;

// Turns the points (xs[k], ys[k]), k < count <= kSpanPixels, into their
// counts. Every way of iterating a span (one pixel at a time, lanes of
// pixels) has this form.
template <class Step>
using SpanFn = void (*)(const Step& step, const double* xs, const double* ys, double c_re,
                        double c_im, uint32_t count, uint32_t max_iter, uint32_t* counts);

// The plain way: one pixel after another.
template <Parameter P, class Step>
void scalar_span(const Step& step, const double* xs, const double* ys, double c_re, double c_im,
                 uint32_t count, uint32_t max_iter, uint32_t* counts) {
    for (uint32_t k = 0; k < count; ++k) {
        const double cr = P == Parameter::Pixel ? xs[k] : c_re;
        const double ci = P == Parameter::Pixel ? ys[k] : c_im;
        counts[k] = escape_count(step, xs[k], ys[k], cr, ci, max_iter);
    }
}

}  // namespace tavrin
