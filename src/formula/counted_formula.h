// Formulas with their counts to the caller's planes (iTavrin0_counts):
// the same preparation, scans and lanes as formula(), formula_mand and
// formula_julia.
#pragma once

#include "tavrin.h"

namespace tavrin::counted {

void formula(render_params* block, const tavrin_count_planes* planes);
void formula_mand(render_params* block, const tavrin_count_planes* planes);
void formula_julia(render_params* block, const tavrin_count_planes* planes);

}  // namespace tavrin::counted
