/*
 * Interpolates views in double precision: zoom_view turns the frame number into u, runs `along`
 * once per axis with that same u, and rebuilds the bounds from centre and extent.
 */
#include "animate/zoom_path.h"

#include <cmath>

namespace tavrin::host {

namespace {

struct Axis {
    double centre, extent;
};

// (r^u - 1) / (r - 1) by expm1, accurate when r is near 1.
Axis along(double c0, double w0, double c1, double w1, double u) {
    const double log_r = std::log(w1 / w0);
    // Equal extents would give 0 / 0 here. For extents 4 to 1 at u = 0.5 the share is 0.5 / 0.75 =
    // 2/3.
    const double share = log_r == 0.0 ? u : std::expm1(u * log_r) / std::expm1(log_r);
    return Axis{c0 + (c1 - c0) * share, w0 * std::exp(u * log_r)};
}

}  // namespace

View zoom_view(const View& first, const View& last, int frame, int frames, bool ease) {
    // The ends leave before any arithmetic can round them, and a single frame before the division
    // by frames - 1.
    if (frame <= 0 || frames <= 1) return first;
    if (frame >= frames - 1) return last;
    const double t = static_cast<double>(frame) / static_cast<double>(frames - 1);
    const double u = ease ? t * t * (3.0 - 2.0 * t) : t;
    const Axis x = along(first.center_x(), first.width(), last.center_x(), last.width(), u);
    const Axis y = along(first.center_y(), first.height(), last.center_y(), last.height(), u);
    return View{x.centre - x.extent / 2.0, y.centre - y.extent / 2.0, x.centre + x.extent / 2.0,
                y.centre + y.extent / 2.0};
}

}  // namespace tavrin::host
