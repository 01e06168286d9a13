#include "settings/families.h"

#include <array>
#include <stdexcept>
#include <string>

namespace tavrin::host {

namespace {

constexpr std::array kFamilies{
    Family{"mandelbrot", 0, false, true, 0.0, 0.0, -0.75, 0.0, 3.5, 64,
           "z^p + c, c the pixel's point (p = --power, default 2)"},
    Family{"julia", 1, true, true, -0.8, 0.156, 0.0, 0.0, 3.6, 128,
           "z^p + c with a fixed constant c (--c)"},
    Family{"dragon", 2, true, false, 2.9, 0.6, 0.5, 0.0, 2.2, 32,
           "c*z*(1 - z), the complex logistic map"},
    Family{"salamander", 3, true, false, 0.9, 0.35, 0.0, 0.0, 3.6, 32,
           "c*z^2 - 1"},
    Family{"meteors", 4, false, false, 0.0, 0.0, 0.0, 0.0, 4.0, 64,
           "c*z - c/z, c the pixel's point"},
    Family{"pearls", 5, true, false, 0.6, 0.9, 0.0, 0.0, 4.0, 32,
           "c*z - c/z with a fixed constant c"},
};

constexpr std::array kPresets{
    Preset{"whole-set", "mandelbrot", -0.75, 0.0, 3.5, 0, 0, 2, 64, "the whole Mandelbrot set"},
    Preset{"seahorse-valley", "mandelbrot", -0.7453, 0.1127, 0.01, 0, 0, 2, 1024,
           "spirals between the main cardioid and the period-2 bulb"},
    Preset{"elephant-valley", "mandelbrot", 0.2925, 0.0149, 0.03, 0, 0, 2, 1024,
           "the elephants on the cardioid's right"},
    Preset{"airplane", "mandelbrot", -1.7549, 0.0, 0.04, 0, 0, 2, 1024,
           "the largest minibrot on the real axis"},
    Preset{"deep-spiral", "mandelbrot", -0.743643887037151, 0.131825904205330, 6e-8, 0, 0, 2,
           8192, "a spiral deep in seahorse valley"},
    Preset{"multibrot-3", "mandelbrot", 0.0, 0.0, 3.2, 0, 0, 3, 64, "z^3 + c"},
    Preset{"multibrot-5", "mandelbrot", 0.0, 0.0, 3.2, 0, 0, 5, 64, "z^5 + c"},
    Preset{"douady-rabbit", "julia", 0.0, 0.0, 3.2, -0.123, 0.745, 2, 96, "c = -0.123 + 0.745i"},
    Preset{"dendrite", "julia", 0.0, 0.0, 3.6, 0.0, 1.0, 2, 96, "c = i, a tree without interior"},
    Preset{"san-marco", "julia", 0.0, 0.0, 3.6, -0.75, 0.0, 2, 96, "c = -0.75"},
    Preset{"siegel-disk", "julia", 0.0, 0.0, 3.2, -0.390541, -0.586788, 2, 1024,
           "c = -0.390541 - 0.586788i"},
    Preset{"galaxy", "julia", 0.0, 0.0, 3.6, -0.8, 0.156, 2, 96, "c = -0.8 + 0.156i"},
    Preset{"julia-cubed", "julia", 0.0, 0.0, 3.2, 0.4, 0.0, 3, 64, "z^3 + 0.4"},
    Preset{"classic-dragon", "dragon", 0.5, 0.0, 2.2, 2.9, 0.6, 2, 32, "c = 2.9 + 0.6i"},
    Preset{"dragon-lace", "dragon", 0.5, 0.0, 1.6, 3.1, 0.2, 2, 96, "c = 3.1 + 0.2i"},
    Preset{"classic-salamander", "salamander", 0.0, 0.0, 3.6, 0.9, 0.35, 2, 32, "c = 0.9 + 0.35i"},
    Preset{"basilica", "salamander", 0.0, 0.0, 3.6, 1.0, 0.0, 2, 32, "c = 1: z^2 - 1"},
    Preset{"meteor-shower", "meteors", 0.0, 0.0, 4.0, 0, 0, 2, 64, "the whole meteor shower"},
    Preset{"meteor-core", "meteors", 0.0, 1.0, 1.0, 0, 0, 2, 96, "around the point i"},
    Preset{"pearl-necklace", "pearls", 0.0, 0.0, 4.0, 0.6, 0.9, 2, 32, "c = 0.6 + 0.9i"},
    Preset{"pearl-string", "pearls", 0.0, 0.0, 4.0, 0.3, 1.05, 2, 32, "c = 0.3 + 1.05i"},
};

}  // namespace

std::span<const Family> families() { return kFamilies; }
std::span<const Preset> presets() { return kPresets; }

const Family* find_family(std::string_view name) {
    for (const Family& f : kFamilies)
        if (f.name == name) return &f;
    return nullptr;
}

const Preset* find_preset(std::string_view name) {
    for (const Preset& p : kPresets)
        if (p.name == name) return &p;
    return nullptr;
}

const Family& family_named(std::string_view name) {
    const Family* f = find_family(name);
    if (f == nullptr) throw std::invalid_argument("unknown family '" + std::string(name) + "'");
    return *f;
}

const Family& formula_defaults(bool julia_mode) {
    return *find_family(julia_mode ? "julia" : "mandelbrot");
}

}  // namespace tavrin::host
