// Compiled formulas on the lanes of one instruction set: compiled once per
// set, with that set's flags (tavrin_lane_units in src/CMakeLists.txt).
#include "formula/program_step.h"
#include "kernels/simd/lane_span.h"

namespace tavrin::simd::TAVRIN_LANE_SET {

namespace {

using formula_detail::ProgramStep;

// `count` steps of every chain at once.
template <int W, int C, Parameter P>
class ProgramSteps {
    using L = Lanes<W>;
    using V = typename L::V;
    using M = typename L::M;

public:
    ProgramSteps(const ProgramStep& step, double c_re, double c_im) : step_(step) {
        step_.prepare_chains<V, C>();
        for (int c = 0; c < C; ++c) fixed_re_[c] = broadcast<V>(c_re), fixed_im_[c] = broadcast<V>(c_im);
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
        step_.step_chains<V, C>(count, zr, zi, P == Parameter::Pixel ? cr : fixed_re_,
                                P == Parameter::Pixel ? ci : fixed_im_, Escapes{n, live, {}, {}, {}});
    }

private:
    const ProgramStep& step_;
    V fixed_re_[C], fixed_im_[C];
};

}  // namespace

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

#define TAVRIN_INSTANTIATE(P, Step) template SpanFn<Step> span<P, Step>();
TAVRIN_POWER_PLUS_C_SPANS(TAVRIN_INSTANTIATE)
#undef TAVRIN_INSTANTIATE

}  // namespace tavrin::simd::TAVRIN_LANE_SET
