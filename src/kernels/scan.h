// The scan of a block, written once for every kernel.
//
// Rows run from y_min, columns from x_min; coordinates advance by repeated
// addition (x_min + dx + dx ..., never x_min + k*dx), so every fast path
// sees the same points. The scan cuts each row into spans: it lays out the
// span's x coordinates, lets `iterate_span` turn them into counts (one
// pixel at a time, or lanes of pixels), then colours the span and adds its
// counts to the sum in scan order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_view.h"
#include "colour_wheel.h"
#include "escape_count.h"
#include "tavrin.h"

namespace tavrin {

inline constexpr uint32_t kSpanPixels = 256;

// iterate_span(const double* xs, double y, uint32_t count, uint32_t* counts)
template <class IterateSpan>
inline void scan(render_params* p, IterateSpan&& iterate_span) {
    // Both steps are formed before any test of the sizes: an empty
    // dimension's infinite or NaN step is simply never used.
    const double dx = (p->x_max - p->x_min) / static_cast<double>(p->width);
    const double dy = (p->y_max - p->y_min) / static_cast<double>(p->height);
    const BlockView v = view_of(p);

    double sum = 0.0;
    double y = p->y_min;
    double xs[kSpanPixels];
    uint32_t counts[kSpanPixels];

    for (uint32_t r = 0; r < v.height; ++r) {
        double x = p->x_min;
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * v.stride;
        for (uint32_t k0 = 0; k0 < v.width; k0 += kSpanPixels) {
            const uint32_t count = v.width - k0 < kSpanPixels ? v.width - k0 : kSpanPixels;
            for (uint32_t j = 0; j < count; ++j) {
                xs[j] = x;
                x += dx;
            }
            iterate_span(static_cast<const double*>(xs), y, count, counts);
            for (uint32_t j = 0; j < count; ++j) {
                colour_pixel(v, row + static_cast<ptrdiff_t>(k0 + j), counts[j]);
                sum += static_cast<double>(counts[j]);
            }
        }
        y += dy;
    }

    const int32_t pixels = static_cast<int32_t>(v.width) * static_cast<int32_t>(v.height);
    p->mean_iter = sum / static_cast<double>(pixels);
}

// The plain path: a built-in step, one pixel after another.
template <Parameter P, class Step>
inline void scan_scalar(render_params* p, const Step& step) {
    const double c_re = p->c_re, c_im = p->c_im;
    const uint32_t max_iter = view_of(p).max_iter;
    scan(p, [&](const double* xs, double y, uint32_t count, uint32_t* counts) {
        scalar_span<P>(step, xs, y, c_re, c_im, count, max_iter, counts);
    });
}

}  // namespace tavrin
