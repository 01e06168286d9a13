// The numbers behind a picture: each pixel's count and smooth escape value
// from the module (iTavrin0_counts) or the deep engine, tile by tile as
// the picture's tiles, whole, row 0 at the top like the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "settings/settings.h"

namespace tavrin::host {

// The most pixels a picture's count planes may hold: they are kept whole.
inline constexpr int64_t kMaxCountPixels = int64_t{1} << 28;

struct CountPlanes {
    std::vector<uint32_t> counts;  // empty unless asked for
    std::vector<float> escape_values;
};

// Renders `s` (one sample per pixel) on `threads` threads; the values do
// not depend on the thread count. A deep picture gives its counts and
// escape values from the deep engine (with a reference of their own).
CountPlanes render_count_planes(const RenderSettings& s, int threads, bool counts, bool escape_values);

}  // namespace tavrin::host
