/*
 * Zeroes a request block, picks formula or named family, then fills the fields both kinds share,
 * so a caller can copy the result for each tile.
 */
#include "render/block_request.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "settings/families.h"

namespace tavrin::host {

render_params block_template(const RenderSettings& s) {
    render_params p{};
    if (s.is_formula()) {
        p.fractal_type = TAVRIN_TYPE_FORMULA;
        p.formula_mode = s.mode == FormulaMode::Julia ? TAVRIN_MODE_JULIA : TAVRIN_MODE_MANDEL;
        // Checked by check_settings; settings that skipped it must still not
        // write past the field.
        if (s.formula.size() > TAVRIN_FORMULA_MAX)
            throw std::invalid_argument("a formula of " + std::to_string(s.formula.size()) + " bytes was not checked");
        std::memcpy(p.formula_text, s.formula.data(), s.formula.size());
        // A formula of exactly TAVRIN_FORMULA_MAX bytes passes the check above and puts this zero
        // at index TAVRIN_FORMULA_MAX, so the field must hold one byte more than that bound.
        p.formula_text[s.formula.size()] = '\0';
    } else {
        p.fractal_type = family_named(s.family).fractal_type;
    }
    p.power = static_cast<int16_t>(s.power);
    p.c_re = s.c_re;
    p.c_im = s.c_im;
    p.max_iter = static_cast<int16_t>(s.iterations);
    p.color_period = static_cast<int16_t>(s.period);
    p.shift_even = static_cast<int16_t>(s.shift_even);
    p.shift_odd = static_cast<int16_t>(s.shift_odd);
    return p;
}

}  // namespace tavrin::host
