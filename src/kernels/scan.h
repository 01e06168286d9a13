// The scan of a block, written once for every kernel.
//
// Rows run from y_min, columns from x_min; coordinates advance by repeated
// addition (x_min + dx + dx ..., never x_min + k*dx), so every fast path
// sees the same points. The scan cuts the block, in scan order, into spans
// that may run over several rows: it lays out the span's points, lets
// `iterate_span` turn them into counts (one pixel at a time, or lanes of
// pixels), then colours the span and adds its counts to the sum in scan
// order. Long spans keep lanes busy: a lane-wide iterator idles only while
// the last orbits of a span finish.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/block_view.h"
#include "kernels/colour_wheel.h"
#include "kernels/escape_count.h"
#include "tavrin.h"

namespace tavrin {

// Whether orbits that return exactly to an earlier point stop there with the
// bound's count (the default), or run to the bound. Counts, planes and
// mean_iter are the same either way; only the work differs. For tests and
// benchmarks; applies to every thread.
void set_cycle_stop(bool on);
bool cycle_stop();

// The steps the calling thread's last block took, over all its pixels.
// Without the cycle stop this is the sum of (count - 1).
uint64_t last_block_steps();
void set_last_block_steps(uint64_t steps);

// iterate_span(const double* xs, const double* ys, uint32_t count, uint32_t* counts)
// returns the steps it took.
template <class IterateSpan>
inline void scan(render_params* p, IterateSpan&& iterate_span) {
    // Both steps are formed before any test of the sizes: an empty
    // dimension's infinite or NaN step is simply never used.
    const double dx = (p->x_max - p->x_min) / static_cast<double>(p->width);
    const double dy = (p->y_max - p->y_min) / static_cast<double>(p->height);
    const BlockView v = view_of(p);

    // The counts are whole numbers and their sum stays far below 2^53, so
    // adding them as integers gives exactly the double sum of the counts
    // added one by one, without a floating-point addition per pixel.
    uint64_t sum = 0;
    uint64_t steps = 0;
    double xs[kSpanPixels];
    double ys[kSpanPixels];
    uint32_t counts[kSpanPixels];
    ColourCache colours(v);

    // Every row repeats the first row's x's: they are added up once, and a
    // row's layout is then a copy rather than a chain of dependent
    // additions. Columns beyond the first kSpanPixels go on adding.
    double row_x[kSpanPixels];
    const uint32_t kept_columns = v.width < kSpanPixels ? v.width : kSpanPixels;
    double x = p->x_min;
    for (uint32_t k = 0; k < kept_columns; ++k, x += dx) row_x[k] = x;
    const double x_after_kept = x;

    double y = p->y_min;
    double x_far = x_after_kept;  // x at column k once k >= kept_columns
    // (r, k): the next pixel to lay out; (cr, ck): the next one to colour.
    uint32_t r = 0, k = 0, cr = 0, ck = 0;
    while (v.width > 0 && r < v.height) {
        uint32_t count = 0;
        while (count < kSpanPixels && r < v.height) {
            uint32_t run = v.width - k;
            if (run > kSpanPixels - count) run = kSpanPixels - count;
            const uint32_t copied = k >= kept_columns ? 0 : (run < kept_columns - k ? run : kept_columns - k);
            for (uint32_t j = 0; j < copied; ++j) xs[count + j] = row_x[k + j];
            for (uint32_t j = copied; j < run; ++j, x_far += dx) xs[count + j] = x_far;
            for (uint32_t j = 0; j < run; ++j) ys[count + j] = y;
            count += run;
            k += run;
            if (k == v.width) {
                k = 0;
                ++r;
                x_far = x_after_kept;
                y += dy;
            }
        }
        steps += iterate_span(static_cast<const double*>(xs), static_cast<const double*>(ys), count, counts);
        // Colour row by row: one row's part of the span at a time.
        for (uint32_t j = 0; j < count;) {
            uint32_t run = v.width - ck;
            if (run > count - j) run = count - j;
            const ptrdiff_t row = static_cast<ptrdiff_t>(cr) * v.stride;
            colours.paint_run(row + ck, counts + j, run);
            for (uint32_t i = 0; i < run; ++i) sum += counts[j + i];
            j += run;
            ck += run;
            if (ck == v.width) {
                ck = 0;
                ++cr;
            }
        }
    }

    const int32_t pixels = static_cast<int32_t>(v.width) * static_cast<int32_t>(v.height);
    p->mean_iter = static_cast<double>(sum) / static_cast<double>(pixels);
    set_last_block_steps(steps);
}

// The scan with a built-in step, its spans iterated by `span`.
template <Parameter P, class Step>
inline void scan_with(render_params* p, const Step& step, SpanFn<Step> span) {
    const double c_re = p->c_re, c_im = p->c_im;
    const uint32_t max_iter = view_of(p).max_iter;
    const bool stop_cycles = cycle_stop();
    scan(p, [&](const double* xs, const double* ys, uint32_t count, uint32_t* counts) {
        return span(step, xs, ys, c_re, c_im, count, max_iter, stop_cycles, counts);
    });
}

// The plain path: a step, one pixel after another.
template <Parameter P, class Step>
inline void scan_scalar(render_params* p, const Step& step) {
    scan_with<P>(p, step, &scalar_span<P, Step>);
}

}  // namespace tavrin
