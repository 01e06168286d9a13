// The last check before rendering: every setting in its range, whether it
// came from a flag, a params file or a PNG's text chunks.
#pragma once

#include "settings/settings.h"

namespace tavrin::host {

// Throws UsageError naming the flag of the first setting out of range.
void check_settings(const RenderSettings& s);

}  // namespace tavrin::host
