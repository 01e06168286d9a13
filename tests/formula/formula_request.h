// A formula request over the guard-byte planes of a BlockFixture.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "block_fixture.h"
#include "tavrin.h"

namespace tavrin::testing {

// A mean no render produces, so that an untouched mean_iter shows.
inline constexpr double kUntouchedMean = -12345.0;

inline render_params& formula_request(BlockFixture& fixture, std::string_view text, int16_t mode = 0) {
    render_params& p = fixture.block();
    p.fractal_type = TAVRIN_TYPE_FORMULA;
    p.formula_mode = mode;
    p.mean_iter = kUntouchedMean;
    std::memset(p.formula_text, 0, sizeof p.formula_text);
    std::memcpy(p.formula_text, text.data(), std::min(text.size(), sizeof p.formula_text));
    return p;
}

}  // namespace tavrin::testing
