/*
 * Cuts the picture into tiles, has iTavrin0 fill three colour planes for each and interleaves them
 * into one RGB image, top row first. Each tile starts from a fresh copy of base, so no field
 * written for one block reaches the next.
 */
#include "direct_render.h"

#include <algorithm>
#include <vector>

RgbImage render_directly(const render_params& base, const DirectView& view, int width, int height,
                         int tile) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    const double dx = (view.x_max - view.x_min) / width;
    const double dy = (view.y_max - view.y_min) / height;
    // tile must be above zero, or these loops never advance.
    for (int row0 = 0; row0 < height; row0 += tile) {
        for (int col0 = 0; col0 < width; col0 += tile) {
            const int w = std::min(tile, width - col0);
            const int h = std::min(tile, height - row0);
            // Planes filled bottom row first with a positive stride: the
            // other way round from the renderer, to the same pixels.
            std::vector<unsigned char> r(static_cast<size_t>(w) * h, 0), g(r), b(r);
            render_params p = base;
            p.x_min = view.x_min + col0 * dx;
            p.x_max = p.x_min + w * dx;
            // Rows count down from the top while y grows upwards: with height 100 and tile 64, the
            // first tile starts 36 rows above y_min and the second, 36 rows high, at y_min itself.
            p.y_min = view.y_min + (height - row0 - h) * dy;
            p.y_max = p.y_min + h * dy;
            p.width = static_cast<int16_t>(w);
            p.height = static_cast<int16_t>(h);
            p.stride = static_cast<int16_t>(w);
            p.red = r.data();
            p.green = g.data();
            p.blue = b.data();
            iTavrin0(&p);
            for (int y = 0; y < h; ++y) {
                const size_t from = static_cast<size_t>(h - 1 - y) * w;
                unsigned char* out = &image.rgb[(static_cast<size_t>(row0 + y) * width + col0) * 3];
                for (int x = 0; x < w; ++x) {
                    *out++ = r[from + x];
                    *out++ = g[from + x];
                    *out++ = b[from + x];
                }
            }
        }
    }
    return image;
}
