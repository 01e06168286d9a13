// Compiled formulas on the lanes of one instruction set: compiled once per
// set, with that set's flags (tavrin_lane_units in src/CMakeLists.txt).
#include "formula/program_step.h"
#include "kernels/simd/lane_span.h"

namespace tavrin::simd::TAVRIN_LANE_SET {

namespace {

using formula_detail::ProgramStep;

// Whether any lane of N chains has taken a new c (a new pixel) since the
// c in `seen`, which then becomes the chains' c: what depends on c alone
// needs computing again.
template <int W, int N>
__attribute__((always_inline)) inline bool took_new_c(typename Lanes<W>::V* seen_re, typename Lanes<W>::V* seen_im,
                                               const typename Lanes<W>::V* cr, const typename Lanes<W>::V* ci) {
    using L = Lanes<W>;
    uint32_t same = L::all;
    for (int c = 0; c < N; ++c) same &= L::same(cr[c], seen_re[c]) & L::same(ci[c], seen_im[c]);
    if (same == L::all) return false;
    for (int c = 0; c < N; ++c) seen_re[c] = cr[c], seen_im[c] = ci[c];
    return true;
}

// `count` steps of every chain at once.
template <int W, int C, Parameter P>
class ProgramSteps {
    using L = Lanes<W>;
    using V = typename L::V;
    using M = typename L::M;

public:
    ProgramSteps(const ProgramStep& step, double c_re, double c_im) : step_(step) {
        step_.prepare_chains<V, C>();
        for (int c = 0; c < C; ++c) {
            fixed_re_[c] = seen_re_[c] = broadcast<V>(c_re);
            fixed_im_[c] = seen_im_[c] = broadcast<V>(c_im);
        }
        if (step_.prologue) prologue(fixed_re_, fixed_im_);
    }

    // Counts each chain's running lanes, and ends those that have escaped,
    // before every step; the counts and lanes are the span's, copied in at
    // begin() and back at end().
    struct Escapes {
        M* n_at;
        typename L::Live* live_at;
        V four;
        M n[C];
        typename L::Live live[C];

        __attribute__((always_inline)) void begin() {
            four = broadcast<V>(4.0);
            for (int d = 0; d < C; ++d) n[d] = n_at[d], live[d] = live_at[d];
        }

        __attribute__((always_inline)) void operator()(const formula_detail::LaneComplex<V>* z) {
#pragma GCC unroll 16
            for (int d = 0; d < C; ++d) {
                live[d] = L::still_inside(live[d], z[d].re * z[d].re + z[d].im * z[d].im, four);
                n[d] = L::counted(n[d], live[d]);
            }
        }

        __attribute__((always_inline)) void end() {
            for (int d = 0; d < C; ++d) n_at[d] = n[d], live_at[d] = live[d];
        }
    };

    __attribute__((always_inline)) void run(int count, V* zr, V* zi, M* n, typename L::Live* live,
                                            const V* cr, const V* ci) const {
        // The prologue's results hold for the chains' c until a lane takes
        // a new pixel.
        if constexpr (P == Parameter::Pixel) {
            if (step_.prologue && took_new_c<W, C>(seen_re_, seen_im_, cr, ci)) prologue(seen_re_, seen_im_);
        }
        step_.step_chains<V, C>(count, zr, zi, P == Parameter::Pixel ? cr : fixed_re_,
                                P == Parameter::Pixel ? ci : fixed_im_, Escapes{n, live, {}, {}, {}});
    }

private:
    void prologue(const V* cr, const V* ci) const {
        V zr[C] = {}, zi[C] = {};
        step_.run_prologue<V, C>(zr, zi, cr, ci);
    }

    const ProgramStep& step_;
    V fixed_re_[C], fixed_im_[C];
    // The c the prologue's results are for: the lane iterator's stepper is
    // const, this is its cache.
    mutable V seen_re_[C], seen_im_[C];
};

// Steps of z <- A(z, z) + R, R computed by the addend's program for the
// chains' c when their pixels arrive: a lane whose c changed since the last
// call has taken a new pixel. The steps themselves are the fixed step's.
template <int W, int C, Parameter P, formula_detail::Op A>
class PowerPlusAddendSteps {
    using L = Lanes<W>;
    using V = typename L::V;
    using M = typename L::M;
    using Step = formula_detail::PowerPlusAddend<A>;
    // The addend's program runs two chains at a time, as every program does.
    static constexpr int kPair = ProgramStep::kChains;
    static_assert(C % kPair == 0);

public:
    PowerPlusAddendSteps(const Step& step, double c_re, double c_im)
        : add_{step.addend, step.rows}, power_{step.k}, steps_(power_, 0.0, 0.0) {
        add_.prepare_chains<V, kPair>();
        for (int d = 0; d < C; ++d) {
            seen_re_[d] = broadcast<V>(c_re), seen_im_[d] = broadcast<V>(c_im);
            r_re_[d] = r_im_[d] = V{};
        }
        for (int d = 0; d < C; d += kPair) addend(d);
    }

    __attribute__((always_inline)) void run(int count, V* zr, V* zi, M* n, typename L::Live* live,
                                            const V* cr, const V* ci) const {
        if constexpr (P == Parameter::Pixel) {
            for (int d = 0; d < C; d += kPair)
                if (took_new_c<W, kPair>(seen_re_ + d, seen_im_ + d, cr + d, ci + d)) addend(d);
        }
        steps_.run(count, zr, zi, n, live, r_re_, r_im_);
    }

private:
    void addend(int d) const {
        add_.step_chains<V, kPair>(1, r_re_ + d, r_im_ + d, seen_re_ + d, seen_im_ + d, formula_detail::NoLook{});
    }

    const ProgramStep add_;
    const formula_detail::PowerPlusC<A> power_;
    const PointSteps<W, C, Parameter::Pixel, formula_detail::PowerPlusC<A>> steps_;
    // The c each chain's R is for, and R: the lane iterator's stepper is
    // const, these are its cache.
    mutable V seen_re_[C], seen_im_[C];
    mutable V r_re_[C], r_im_[C];
};

}  // namespace

#define TAVRIN_POWER_PLUS_ADDEND_SPAN(P, A)                                                                 \
    template <>                                                                                             \
    SpanFn<formula_detail::PowerPlusAddend<formula_detail::Op::A>>                                          \
    span<Parameter::P, formula_detail::PowerPlusAddend<formula_detail::Op::A>>() {                          \
        return span_with<PowerPlusAddendSteps<kWidth, kChains, Parameter::P, formula_detail::Op::A>, kChains, \
                         Parameter::P, formula_detail::PowerPlusAddend<formula_detail::Op::A>>();           \
    }                                                                                                       \
    template <>                                                                                             \
    EndSpanFn<formula_detail::PowerPlusAddend<formula_detail::Op::A>>                                       \
    span_ends<Parameter::P, formula_detail::PowerPlusAddend<formula_detail::Op::A>>() {                     \
        return &lane_span_ends<kWidth, kChains, kStepsPerLook, Parameter::P,                                \
                               PowerPlusAddendSteps<kWidth, kChains, Parameter::P, formula_detail::Op::A>,   \
                               formula_detail::PowerPlusAddend<formula_detail::Op::A>>;                     \
    }
TAVRIN_POWER_PLUS_ADDEND_SPAN(Pixel, Square)
TAVRIN_POWER_PLUS_ADDEND_SPAN(Fixed, Square)
TAVRIN_POWER_PLUS_ADDEND_SPAN(Pixel, Cube)
TAVRIN_POWER_PLUS_ADDEND_SPAN(Fixed, Cube)
TAVRIN_POWER_PLUS_ADDEND_SPAN(Pixel, WholePower)
TAVRIN_POWER_PLUS_ADDEND_SPAN(Fixed, WholePower)
TAVRIN_POWER_PLUS_ADDEND_SPAN(Pixel, Multiply)
TAVRIN_POWER_PLUS_ADDEND_SPAN(Fixed, Multiply)
#undef TAVRIN_POWER_PLUS_ADDEND_SPAN

template <>
SpanFn<ProgramStep> span<Parameter::Pixel, ProgramStep>() {
    constexpr int C = ProgramStep::kChains;
    return span_with<ProgramSteps<kWidth, C, Parameter::Pixel>, C, Parameter::Pixel, ProgramStep>();
}

template <>
SpanFn<ProgramStep> span<Parameter::Fixed, ProgramStep>() {
    constexpr int C = ProgramStep::kChains;
    return span_with<ProgramSteps<kWidth, C, Parameter::Fixed>, C, Parameter::Fixed, ProgramStep>();
}

// With the escape fractions: the same lanes; the fractions' steps are the
// program's, one chain of lanes at a time.
template <>
EndSpanFn<ProgramStep> span_ends<Parameter::Pixel, ProgramStep>() {
    constexpr int C = ProgramStep::kChains;
    return &lane_span_ends<kWidth, C, kStepsPerLook, Parameter::Pixel, ProgramSteps<kWidth, C, Parameter::Pixel>,
                           ProgramStep>;
}

template <>
EndSpanFn<ProgramStep> span_ends<Parameter::Fixed, ProgramStep>() {
    constexpr int C = ProgramStep::kChains;
    return &lane_span_ends<kWidth, C, kStepsPerLook, Parameter::Fixed, ProgramSteps<kWidth, C, Parameter::Fixed>,
                           ProgramStep>;
}

#define TAVRIN_INSTANTIATE(P, Step) \
    template SpanFn<Step> span<P, Step>(); \
    template EndSpanFn<Step> span_ends<P, Step>();
TAVRIN_POWER_PLUS_C_SPANS(TAVRIN_INSTANTIATE)
#undef TAVRIN_INSTANTIATE

}  // namespace tavrin::simd::TAVRIN_LANE_SET
