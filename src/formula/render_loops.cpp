// The two formula render loops: the one scan of every kernel, with a step
// that evaluates the prepared formula. Where the CPU has lanes, the text
// is compiled once per block and its program runs on lanes of pixels, or,
// for a power of z plus c (or plus a part without z), a fixed step as the
// built-in kernels have; the plain path calls the evaluator once per step.
#include "formula/counted_formula.h"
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

// The scan's counts to the wheel, or (out not null) to the caller's
// planes, the escape values' fractions found by `ends`.
template <tavrin::Parameter P, class Step>
void scan_to(render_params* p, const Step& step, tavrin::SpanFn<Step> span, const tavrin_count_planes* out,
             tavrin::EndSpanFn<Step> ends) {
    if (out == nullptr)
        tavrin::scan_with<P>(p, step, span);
    else
        tavrin::scan_counts<P>(p, step, span, ends, out, 0.0);
}

template <tavrin::Parameter P, tavrin::formula_detail::Op A>
void render_power_plus_c(render_params* p, uint32_t k, const tavrin_count_planes* out) {
    using Step = tavrin::formula_detail::PowerPlusC<A>;
    const tavrin::simd::Isa isa = tavrin::simd::active_isa();
    scan_to<P>(p, Step{k}, tavrin::simd::span_for<P, Step>(isa), out, tavrin::simd::span_ends_for<P, Step>(isa));
}

template <tavrin::Parameter P, tavrin::formula_detail::Op A>
void render_power_plus_addend(render_params* p, uint32_t k, const tavrin::formula_detail::Program* addend, void* rows,
                              const tavrin_count_planes* out) {
    using Step = tavrin::formula_detail::PowerPlusAddend<A>;
    const tavrin::simd::Isa isa = tavrin::simd::active_isa();
    scan_to<P>(p, Step{k, addend, rows}, tavrin::simd::span_for<P, Step>(isa), out,
               tavrin::simd::span_ends_for<P, Step>(isa));
}

// Kept out of line so the plain path does not reserve the rows.
template <tavrin::Parameter P>
__attribute__((noinline)) void render_compiled(render_params* p, const tavrin_count_planes* out) {
    using namespace tavrin;
    using formula_detail::Op;
    formula_detail::Program program;
    formula_detail::compile_form(form, p->power, &program);
    Op op = Op::Add;
    uint32_t k = 0;
    if (formula_detail::power_plus_c(program, &op, &k)) {
        switch (op) {
            case Op::Square: return render_power_plus_c<P, Op::Square>(p, k, out);
            case Op::Cube: return render_power_plus_c<P, Op::Cube>(p, k, out);
            case Op::WholePower: return render_power_plus_c<P, Op::WholePower>(p, k, out);
            default: return render_power_plus_c<P, Op::Multiply>(p, k, out);
        }
    }
    alignas(64) unsigned char rows[formula_detail::kRowBytes];
    formula_detail::Program addend;
    if (formula_detail::power_plus_addend(program, &op, &k, &addend)) {
        switch (op) {
            case Op::Square: return render_power_plus_addend<P, Op::Square>(p, k, &addend, rows, out);
            case Op::Cube: return render_power_plus_addend<P, Op::Cube>(p, k, &addend, rows, out);
            case Op::WholePower: return render_power_plus_addend<P, Op::WholePower>(p, k, &addend, rows, out);
            default: return render_power_plus_addend<P, Op::Multiply>(p, k, &addend, rows, out);
        }
    }
    formula_detail::Program prologue, steps;
    const bool split = formula_detail::split_prologue(program, &prologue, &steps);
    const formula_detail::ProgramStep step{split ? &steps : &program, rows, split ? &prologue : nullptr};
    const simd::Isa isa = simd::active_isa();
    scan_to<P>(p, step, simd::span_for<P, formula_detail::ProgramStep>(isa), out,
               simd::span_ends_for<P, formula_detail::ProgramStep>(isa));
}

template <tavrin::Parameter P>
void render(render_params* p, const tavrin_count_planes* out) {
    if (tavrin::simd::active_isa() == tavrin::simd::Isa::Scalar)
        scan_to<P>(p, FormulaStep{p}, &tavrin::scalar_span<P, FormulaStep>, out,
                   &tavrin::scalar_span_ends<P, FormulaStep>);
    else
        render_compiled<P>(p, out);
}

}  // namespace

extern "C" {

void formula_mand(render_params* p) { render<tavrin::Parameter::Pixel>(p, nullptr); }
void formula_julia(render_params* p) { render<tavrin::Parameter::Fixed>(p, nullptr); }

}  // extern "C"

namespace tavrin::counted {

void formula_mand(render_params* p, const tavrin_count_planes* out) { render<Parameter::Pixel>(p, out); }
void formula_julia(render_params* p, const tavrin_count_planes* out) { render<Parameter::Fixed>(p, out); }

}  // namespace tavrin::counted
