// formula: prepares the block's formula text, then renders it in the mode
// that formula_mode selects.
#include "formula/formula_internal.h"

extern "C" void formula(render_params* block) {
    if (!tavrin::formula_detail::prepare_form(block->formula_text)) return;
    // Looked at only after the preparation: `form` holds the prepared text
    // even when no loop is selected.
    switch (block->formula_mode) {
        case TAVRIN_MODE_MANDEL: formula_mand(block); break;
        case TAVRIN_MODE_JULIA: formula_julia(block); break;
        default: break;
    }
}
