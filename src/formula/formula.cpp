// formula: prepares the block's formula text, then renders it in the mode
// that formula_mode selects.
#include "formula/counted_formula.h"
#include "formula/formula_internal.h"

namespace {

// mand and julia: the two loops, with the wheel or with count planes.
template <class Loop, class... Out>
void prepare_and_render(render_params* block, Loop mand, Loop julia, Out... out) {
    if (!tavrin::formula_detail::prepare_form(block->formula_text)) return;
    // Looked at only after the preparation: `form` holds the prepared text
    // even when no loop is selected.
    switch (block->formula_mode) {
        case TAVRIN_MODE_MANDEL: mand(block, out...); break;
        case TAVRIN_MODE_JULIA: julia(block, out...); break;
        default: break;
    }
}

}  // namespace

extern "C" void formula(render_params* block) { prepare_and_render(block, formula_mand, formula_julia); }

void tavrin::counted::formula(render_params* block, const tavrin_count_planes* planes) {
    prepare_and_render(block, counted::formula_mand, counted::formula_julia, planes);
}
