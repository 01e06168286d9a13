// The built-in families with the view and constant each renders by
// default, and the named presets that `tavrin list` shows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin::host {

struct Family {
    std::string_view name;
    int16_t fractal_type;
    bool takes_c;       // c is fixed for the whole picture (else each pixel's point)
    bool takes_power;
    double c_re, c_im;  // default constant
    double center_x, center_y, view_width;
    int iterations;
    std::string_view about;
};

struct Preset {
    std::string_view name;
    std::string_view family;
    double center_x, center_y, view_width;
    double c_re, c_im;  // used by families that take c
    int power;
    int iterations;
    std::string_view about;
    // A deep preset's view as decimal texts (every digit), beside the
    // doubles above; empty for the others.
    std::string_view deep_center_x = {}, deep_center_y = {}, deep_width = {};
    int shift_even = 0;  // even counts' sectors, to show bands one count wide
};

std::span<const Family> families();
std::span<const Preset> presets();

const Family* find_family(std::string_view name);
const Preset* find_preset(std::string_view name);

// The family of a name that a source already accepted; throws
// std::invalid_argument for any other, never returns a null.
const Family& family_named(std::string_view name);

// The defaults of formula fractals borrow those of the Mandelbrot or the
// Julia family.
const Family& formula_defaults(bool julia_mode);

}  // namespace tavrin::host
