// The view of the complex plane and the one place where image pixels become
// block coordinates.
//
// Image row 0 is the top of the picture and the imaginary axis points up.
// The image grid is the module's own grid laid over the whole picture read
// bottom up: column k samples x_min + k*dx, the bottom row samples y_min,
// the top row y_min + (H-1)*dy; x_max and y_max are never sampled.
// A block's planes are filled bottom up (negative stride), so a block's
// y_min is the lower edge of its rectangle, like the view's.
#pragma once

#include <cstdint>

#include "tavrin.h"

namespace tavrin::host {

struct View {
    double x_min = 0.0;
    double y_min = 0.0;
    double x_max = 0.0;
    double y_max = 0.0;

    double width() const { return x_max - x_min; }
    double height() const { return y_max - y_min; }
    double center_x() const { return x_min + width() / 2.0; }
    double center_y() const { return y_min + height() / 2.0; }
};

// A view of `view_width` around (cx, cy) with square pixels for an image of
// w x h pixels.
View view_around(double cx, double cy, double view_width, int64_t w, int64_t h);

// Whether the view's pixels on a w x h grid are square (to rounding).
bool has_square_pixels(const View& v, int64_t w, int64_t h);

// A rectangle of the sample grid, counted from the top-left corner.
struct GridRect {
    int64_t col0;
    int64_t row0;
    int32_t width;
    int32_t height;
};

// Sets x_min, y_min, x_max and y_max of `block` for the rectangle `r` of a
// grid_w x grid_h grid over `view`. A block's first column is placed from
// the view's edge in one step (view x_min + col0*dx), never by summing the
// blocks before it, so its error does not grow across the image; its far
// edge is x_min + width*dx, which makes the block's own step dx to
// rounding. Rows likewise, counted from the bottom.
void place_block(const View& view, int64_t grid_w, int64_t grid_h, const GridRect& r,
                 render_params& block);

}  // namespace tavrin::host
