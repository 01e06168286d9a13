// The two formula render loops: the one scan of every kernel, with a step
// that evaluates the prepared formula.
#include "formula_internal.h"
#include "kernels/scan.h"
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

}  // namespace

extern "C" {

void formula_mand(render_params* p) { tavrin::scan_scalar<tavrin::Parameter::Pixel>(p, FormulaStep{p}); }
void formula_julia(render_params* p) { tavrin::scan_scalar<tavrin::Parameter::Fixed>(p, FormulaStep{p}); }

}  // extern "C"
