// Request blocks filled from the settings, as any host fills them.
#pragma once

#include "settings/settings.h"
#include "tavrin.h"

namespace tavrin::host {

// A block with every field but the coordinates, the size and the planes:
// family, power, constant, iteration bound, colours and formula text.
render_params block_template(const RenderSettings& s);

}  // namespace tavrin::host
