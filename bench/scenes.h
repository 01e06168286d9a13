// The fixed scenes the benchmark renders: one per built-in kernel and one
// formula, each a view with both interior and exterior.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "settings/settings_source.h"
#include "tavrin.h"

namespace tavrin::bench {

struct Scene {
    std::string_view name;
    int16_t fractal_type;
    int16_t power;
    std::string_view formula;  // fractal_type 6 only, Mandelbrot-style
    double center_x, center_y, view_width;
    double c_re, c_im;
};

inline constexpr int kSceneSize = 1024;  // pixels a side
inline constexpr int kSceneMaxIter = 1000;

std::span<const Scene> scenes();

// The whole Mandelbrot set, for how the speed grows with threads.
const Scene& whole_set();

// A Julia set whose c lies just outside the Mandelbrot set: every orbit
// escapes, many slowly, and none can fall into a cycle, so the cycle check
// is pure cost there.
const Scene& escaping();

// A whole picture as a person asks for it: settings as `tavrin render`
// takes them (keys are its flags without the dashes).
struct Picture {
    std::string_view name;
    std::vector<host::SettingText> settings;
};

// The default view, the standard scene at 1000 and 10000 iterations, a
// deep view mostly inside the set, a Julia set, a formula, and the
// thread-scaling scene.
const std::vector<Picture>& pictures();

// Views past double precision, on the deep engine: the Misiurewicz point
// of the deep presets at zoom 1e30, 1e320 and 1e1000, and the minibrot of
// period 103 at about 1e100 (most of its pixels run to the bound).
const std::vector<Picture>& deep_pictures();

// The request block for the square block of `side` pixels whose top-left
// corner is (col0, row0) in an image of size x size pixels of `scene`,
// placed as the renderer places its tiles.
render_params scene_block(const Scene& scene, int size, int col0, int row0, int side);

}  // namespace tavrin::bench
