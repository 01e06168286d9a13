// Compiled formulas on the lanes of one instruction set: compiled once per
// set, with that set's flags (tavrin_lane_units in src/CMakeLists.txt).
#include "formula/program_step.h"
#include "kernels/simd/lane_span.h"

namespace tavrin::simd::TAVRIN_LANE_SET {

namespace {

using formula_detail::ProgramStep;

// `count` steps of every chain at once. The program writes its rows
// through a pointer, which could alias the chains' state; run on local
// copies, the state stays in registers.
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

    __attribute__((noinline)) void run(int count, V* zr, V* zi, M* n, typename L::Live* live,
                                       const V* cr, const V* ci) const {
        const V* const c_re = P == Parameter::Pixel ? cr : fixed_re_;
        const V* const c_im = P == Parameter::Pixel ? ci : fixed_im_;
        const V four = broadcast<V>(4.0);
        V z_re[C], z_im[C];
        M n_[C];
        typename L::Live live_[C];
        for (int c = 0; c < C; ++c) z_re[c] = zr[c], z_im[c] = zi[c], n_[c] = n[c], live_[c] = live[c];
        for (int s = 0; s < count; ++s) {
#pragma GCC unroll 16
            for (int d = 0; d < C; ++d) {
                live_[d] = L::still_inside(live_[d], z_re[d] * z_re[d] + z_im[d] * z_im[d], four);
                n_[d] = L::counted(n_[d], live_[d]);
            }
            step_.step_chains<V, C>(z_re, z_im, c_re, c_im);
        }
        for (int c = 0; c < C; ++c) zr[c] = z_re[c], zi[c] = z_im[c], n[c] = n_[c], live[c] = live_[c];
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

}  // namespace tavrin::simd::TAVRIN_LANE_SET
