// The built-in kernels with their counts to the caller's planes
// (iTavrin0_counts): the same scans and steps as the named kernels.
#pragma once

#include "tavrin.h"

namespace tavrin::counted {

using Kernel = void (*)(render_params*, const tavrin_count_planes*);

#define TAVRIN_COUNTED_KERNEL(name) void name(render_params* block, const tavrin_count_planes* planes);
TAVRIN_COUNTED_KERNEL(mandelbrot)
TAVRIN_COUNTED_KERNEL(mandcubed)
TAVRIN_COUNTED_KERNEL(mandfourth)
TAVRIN_COUNTED_KERNEL(mandexpo)
TAVRIN_COUNTED_KERNEL(julia)
TAVRIN_COUNTED_KERNEL(juliacubed)
TAVRIN_COUNTED_KERNEL(juliafourth)
TAVRIN_COUNTED_KERNEL(juliaexpo)
TAVRIN_COUNTED_KERNEL(dragon)
TAVRIN_COUNTED_KERNEL(salamander)
TAVRIN_COUNTED_KERNEL(meteors)
TAVRIN_COUNTED_KERNEL(pearls)
#undef TAVRIN_COUNTED_KERNEL

}  // namespace tavrin::counted
