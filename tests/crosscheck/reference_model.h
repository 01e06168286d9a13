// A second, deliberately plain model of the whole module, written from the
// description of its behaviour alone and sharing no code with it: one scan
// with the step passed in, the colour wheel as a table, the formula
// preparation and the stack evaluator spelled out operation by operation.
// The differential tests render every request with both and compare bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavrin.h"

namespace tavrin::reference {

// Renders `block` the way iTavrin0 does: the same plane bytes, the same
// mean_iter, the same choices for values outside the served ranges.
void render(render_params& block);

// The prepared (postfix) text of a formula, or nothing when the text is
// refused (longer than 78 characters, or no NUL in the room it has).
std::optional<std::string> prepare(const char* text, std::size_t room = TAVRIN_FORMULA_ROOM);

struct Complex {
    double re, im;
};

// One evaluation of a prepared text for the point z and the parameter c.
Complex evaluate(const std::string& prepared, Complex z, Complex c, int16_t power);

}  // namespace tavrin::reference
