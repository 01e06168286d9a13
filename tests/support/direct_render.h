// The picture a host gets by calling the module itself, tile by tile, with
// the block coordinates the renderer promises: a tile starting at column
// col0 spans x_min + col0*dx to that + w*dx; rows likewise from the bottom
// edge of the view, the picture's top row having the largest imaginary part.
#pragma once

#include "png_image.h"
#include "tavrin.h"

struct DirectView {
    double x_min, y_min, x_max, y_max;
};

// `base` holds every field but the coordinates, sizes and planes.
RgbImage render_directly(const render_params& base, const DirectView& view, int width, int height,
                         int tile);
