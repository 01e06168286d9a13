// Requests the lane tests draw: seeded random built-in requests with
// awkward values, and views on each set's boundary with long orbits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "lane_comparison.h"

namespace tavrin::testing {

// A point drawn from a mix of the awkward: ordinary values, exact zeros and
// small integers, huge ones, infinities and NaNs.
inline double awkward(std::mt19937_64& rng, double centre, double spread) {
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    switch (kind(rng)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 1e300 * u(rng);
        case 4: return std::round(u(rng) * 2.0);
        case 5: return 0.0;
        default: return centre + spread * u(rng);
    }
}

inline Request random_request(std::mt19937_64& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Request q;
    render_params& b = q.block;
    b.fractal_type = static_cast<int16_t>(pick(0, 5));
    const int powers[] = {2, 3, 4, 5, 6, 7, 9, 0, 1, -1, -7};
    b.power = static_cast<int16_t>(powers[pick(0, 10)]);
    const int bounds[] = {0, 1, 2, 3, 17, 50, 255, 1000, -1, -300};
    b.max_iter = static_cast<int16_t>(bounds[pick(0, 9)]);
    b.color_period = static_cast<int16_t>(pick(0, 9) == 0 ? pick(-20, 0) : pick(1, 300));
    b.shift_even = static_cast<int16_t>(pick(-3, 12));
    b.shift_odd = static_cast<int16_t>(pick(-3, 12));

    q.width = pick(0, 12) == 0 ? pick(-3, 0) : pick(1, 70);
    q.height = pick(0, 12) == 0 ? pick(-3, 0) : pick(1, 9);
    const int gap = pick(0, 5);
    q.stride = (pick(0, 3) == 0 ? -1 : 1) * (std::max(q.width, 0) + gap);

    const double cx = u(rng) * 1.5, cy = u(rng) * 1.5, size = std::pow(10.0, -pick(0, 6)) * 2.0;
    b.x_min = awkward(rng, cx - size, size * 0.1);
    b.x_max = awkward(rng, cx + size, size * 0.1);
    b.y_min = awkward(rng, cy - size, size * 0.1);
    b.y_max = awkward(rng, cy + size, size * 0.1);
    b.c_re = awkward(rng, u(rng), 0.5);
    b.c_im = awkward(rng, u(rng), 0.5);
    return q;
}

// Views on the boundary of each set, where neighbouring orbits run for
// thousands of steps and end at scattered counts.
struct BoundaryView {
    const char* name;
    int fractal_type, power;
    double x, y, half;  // centre and half width of the view
    double c_re, c_im;
};

// Found by bisecting between an inside and an outside point; the Julia-
// style views sit on the critical point, with c taken from a slow point of
// the matching parameter plane.
inline const BoundaryView kBoundaryViews[] = {
    {"mandelbrot seahorse valley", 0, 2, -0.743643887037151, 0.131825904205330, 2e-6, 0, 0},
    {"mandelbrot", 0, 2, -0.62218663353801318, 0.3925641123087803, 1e-4, 0, 0},
    {"mandcubed", 0, 3, -0.54823798222199693, 0.38320307397300718, 1e-7, 0, 0},
    {"mandfourth", 0, 4, -0.90028545599312637, 0.19009967731265348, 1e-5, 0, 0},
    {"mandexpo 5", 0, 5, -0.30167906177109061, 0.77878986470227696, 1e-8, 0, 0},
    {"mandexpo 7", 0, 7, 0.27479868594809187, 0.70592430280598051, 1e-8, 0, 0},
    {"mandexpo -3", 0, -3, 0.75950383332286719, -0.20156273077312159, 1e-8, 0, 0},
    {"julia", 1, 2, 0.0, 0.0, 1e-3, -0.62218663353801318, 0.3925641123087803},
    {"juliacubed", 1, 3, 0.0, 0.0, 1e-4, -0.54823798222199693, 0.38320307397300718},
    {"juliafourth", 1, 4, 0.0, 0.0, 1e-2, -0.90028545599312637, 0.19009967731265348},
    {"juliaexpo 7", 1, 7, 0.0, 0.0, 1e-2, 0.27479868594809187, 0.70592430280598051},
    {"dragon", 2, 2, 0.5, 0.0, 1e-4, -0.9124052024909279, 0.41054491150459266},
    {"salamander", 3, 2, 0.0, 0.0, 1e-5, 0.62218663353801318, -0.3925641123087803},
    {"meteors", 4, 2, 0.74051784224541894, -0.43860877483527122, 1e-3, 0, 0},
    {"pearls", 5, 2, 0.0, 1.0, 1e-2, -0.34016972954966002, 0.47391091191436019},
};

inline Request boundary_request(const BoundaryView& view) {
    Request q;
    q.width = 61;
    q.height = 23;
    q.stride = 64;
    render_params& b = q.block;
    b.fractal_type = static_cast<int16_t>(view.fractal_type);
    b.power = static_cast<int16_t>(view.power);
    b.max_iter = 5999;  // not a multiple of any lane count or look interval
    b.color_period = 97;
    b.shift_even = 2;
    b.x_min = view.x - view.half;
    b.x_max = view.x + view.half;
    b.y_min = view.y - view.half;
    b.y_max = view.y + view.half;
    b.c_re = view.c_re;
    b.c_im = view.c_im;
    return q;
}

}  // namespace tavrin::testing
