// Request blocks filled from the settings, as any host fills them.
#pragma once

#include "settings/settings.h"
#include "tavrin.h"

namespace tavrin::host {

// A block with every field but the coordinates, the size and the planes:
// family, power, constant, iteration bound, colours and formula text.
// Throws std::invalid_argument for an unknown family or a formula too long
// for its field (settings that never went through check_settings).
render_params block_template(const RenderSettings& s);

}  // namespace tavrin::host
