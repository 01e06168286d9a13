// The scan of a block, written once for every kernel.
//
// Rows run from y_min, columns from x_min; coordinates advance by repeated
// addition (x_min + dx + dx ..., never x_min + k*dx), so every fast path
// sees the same points. The scan cuts the block, in scan order, into spans
// that may run over several rows: it lays out the span's points, lets
// `iterate_span` turn them into counts (one pixel at a time, or lanes of
// pixels), then hands the span's counts, row by row, to a sink (the
// colour wheel, or the caller's count planes) and adds them to the sum in
// scan order. Long spans keep lanes busy: a lane-wide iterator idles only while
// the last orbits of a span finish.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/block_view.h"
#include "kernels/colour_wheel.h"
#include "kernels/count_sink.h"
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

// What a scan does with its counts: iTavrin0's colour wheel on the planes.
class WheelSink {
public:
    explicit WheelSink(const BlockView& v) : v_(v), colours_(v_) {}

    static constexpr bool kEnds = false;  // needs no escape fractions

    // Pixels (r, k), (r, k + 1) ... of one row from counts[0 .. run); xs and
    // ys are their points, fraction their escape fractions where kEnds.
    void take(uint32_t r, uint32_t k, const double* /*xs*/, const double* /*ys*/, const uint32_t* counts,
              const double* /*fraction*/, uint32_t run) {
        colours_.paint_run(static_cast<ptrdiff_t>(r) * v_.stride + k, counts, run);
    }

private:
    const BlockView v_;
    ColourCache colours_;
};

// iterate_span(const double* xs, const double* ys, uint32_t count, uint32_t* counts,
// double* fraction) returns the steps it took; the escape values' fractions
// are for sinks that ask for them (kEnds). The Sink is built from the block's view and
// `sink_args`.
template <class Sink, class IterateSpan, class... SinkArgs>
inline void scan(render_params* p, IterateSpan&& iterate_span, SinkArgs&&... sink_args) {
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
    double fraction[Sink::kEnds ? kSpanPixels : 1];
    Sink sink(v, static_cast<SinkArgs&&>(sink_args)...);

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
        steps += iterate_span(static_cast<const double*>(xs), static_cast<const double*>(ys), count, counts,
                              fraction);
        // Row by row: one row's part of the span at a time.
        for (uint32_t j = 0; j < count;) {
            uint32_t run = v.width - ck;
            if (run > count - j) run = count - j;
            sink.take(cr, ck, xs + j, ys + j, counts + j, fraction + (Sink::kEnds ? j : 0), run);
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

// The scan with a built-in step, its spans iterated by `span`, its counts
// taken by a Sink built from `sink_args` (the wheel unless named).
template <Parameter P, class Step, class Sink = WheelSink, class... SinkArgs>
inline void scan_with(render_params* p, const Step& step, SpanFn<Step> span, SinkArgs&&... sink_args) {
    const double c_re = p->c_re, c_im = p->c_im;
    const uint32_t max_iter = view_of(p).max_iter;
    const bool stop_cycles = cycle_stop();
    scan<Sink>(
        p,
        [&](const double* xs, const double* ys, uint32_t count, uint32_t* counts, double*) {
            return span(step, xs, ys, c_re, c_im, count, max_iter, stop_cycles, counts);
        },
        static_cast<SinkArgs&&>(sink_args)...);
}

// The same scan with its counts to the caller's planes, and the escape
// values' fractions from `ends`, which finds them as it counts; `degree` is
// the step's degree for large z (0: unknown).
template <Parameter P, class Step>
inline void scan_counts(render_params* p, const Step& step, SpanFn<Step> span, EndSpanFn<Step> ends,
                        const tavrin_count_planes* out, double degree) {
    const double c_re = p->c_re, c_im = p->c_im;
    const uint32_t max_iter = view_of(p).max_iter;
    const bool stop_cycles = cycle_stop();
    const bool fractions = out->escape_values != nullptr;
    const double log2_degree = degree >= 1.5 ? portable_log2(degree) : 0.0;
    scan<CountSink>(
        p,
        [&](const double* xs, const double* ys, uint32_t count, uint32_t* counts, double* fraction) {
            if (fractions)
                return ends(step, xs, ys, c_re, c_im, count, max_iter, stop_cycles, counts, degree, log2_degree,
                            fraction);
            return span(step, xs, ys, c_re, c_im, count, max_iter, stop_cycles, counts);
        },
        out);
}

// The plain path: a step, one pixel after another.
template <Parameter P, class Step>
inline void scan_scalar(render_params* p, const Step& step) {
    scan_with<P>(p, step, &scalar_span<P, Step>);
}

}  // namespace tavrin
