// The two formula render loops: the one scan of every kernel, with a step
// that evaluates the prepared formula. Where the CPU has lanes, the text
// is compiled once per block and its program runs on lanes of pixels; the
// plain path calls the evaluator once per step.
#include "formula/formula_internal.h"
#include "formula/formula_program.h"
#include "formula/program_step.h"
#include "kernels/scan.h"
#include "kernels/simd/dispatch.h"
#include "kernels/simd/lane_sets.h"
#include "tavrin.h"

namespace {

// z <- F(z, c), F the prepared text in `form`: what perform_formula
// computes, with the module state's addresses looked up once per block.
struct FormulaStep {
    const render_params* block;
    tavrin::formula_detail::FormulaState state = tavrin::formula_detail::formula_state();

    void operator()(double& zr, double& zi, double /*a*/, double /*b*/, double cr, double ci) const {
        const complex_value next = tavrin::formula_detail::evaluate(state, block, {zr, zi}, {cr, ci});
        zr = next.re;
        zi = next.im;
    }
};

// Kept out of line so the plain path does not reserve the rows.
template <tavrin::Parameter P>
__attribute__((noinline)) void render_compiled(render_params* p) {
    using namespace tavrin;
    formula_detail::Program program;
    formula_detail::compile_form(form, p->power, &program);
    alignas(64) unsigned char rows[formula_detail::kRowBytes];
    const formula_detail::ProgramStep step{&program, rows};
    scan_with<P>(p, step, simd::span_for<P, formula_detail::ProgramStep>(simd::active_isa()));
}

template <tavrin::Parameter P>
void render(render_params* p) {
    if (tavrin::simd::active_isa() == tavrin::simd::Isa::Scalar)
        tavrin::scan_scalar<P>(p, FormulaStep{p});
    else
        render_compiled<P>(p);
}

}  // namespace

extern "C" {

void formula_mand(render_params* p) { render<tavrin::Parameter::Pixel>(p); }
void formula_julia(render_params* p) { render<tavrin::Parameter::Fixed>(p); }

}  // extern "C"
