#include "settings/view.h"

#include <cmath>

namespace tavrin::host {

namespace {

// Above any side a picture may have (2^17 > 100000), so the scaled
// product cannot overflow.
constexpr int kScale = 32;

}  // namespace

View view_around(double cx, double cy, double view_width, int64_t w, int64_t h) {
    double view_height = view_width * static_cast<double>(h) / static_cast<double>(w);
    // Near the largest doubles the product overflows though the height
    // does not: scaled by a power of two, the same operations round alike.
    if (std::isinf(view_height) && std::isfinite(view_width))
        view_height = std::ldexp(std::ldexp(view_width, -kScale) * static_cast<double>(h) / static_cast<double>(w),
                                 kScale);
    return View{cx - view_width / 2.0, cy - view_height / 2.0, cx + view_width / 2.0,
                cy + view_height / 2.0};
}

bool has_square_pixels(const View& v, int64_t w, int64_t h) {
    const double dx = v.width() / static_cast<double>(w);
    const double dy = v.height() / static_cast<double>(h);
    return std::fabs(dx - dy) <= 1e-9 * std::fabs(dx);
}

void place_block(const View& view, int64_t grid_w, int64_t grid_h, const GridRect& r,
                 render_params& block) {
    const double dx = view.width() / static_cast<double>(grid_w);
    const double dy = view.height() / static_cast<double>(grid_h);
    // Row counted from the bottom of the image: the block's row 0.
    const int64_t bottom_row = grid_h - r.row0 - r.height;
    block.x_min = view.x_min + static_cast<double>(r.col0) * dx;
    block.x_max = block.x_min + static_cast<double>(r.width) * dx;
    block.y_min = view.y_min + static_cast<double>(bottom_row) * dy;
    block.y_max = block.y_min + static_cast<double>(r.height) * dy;
}

}  // namespace tavrin::host
