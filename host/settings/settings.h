// Everything that decides the picture's bytes: what a params file or a
// PNG's text chunks store, and what `--from` renders again.
#pragma once

#include <string>

#include "settings/palette.h"
#include "settings/view.h"

namespace tavrin::host {

enum class FormulaMode { Mandel, Julia };

// Which engine renders: the module wherever its half-pixel criterion holds
// and the deep engine past it (auto), or one of them as asked.
enum class Engine { Auto, Double, Deep };

// The view as the deep engine reads it: decimal texts, digit for digit as
// given (in decimal_form). A square view around a centre, or four bounds
// when x_min is not empty.
struct DeepView {
    std::string center_x, center_y, width;
    std::string x_min, y_min, x_max, y_max;
    bool has_bounds() const { return !x_min.empty(); }
};

// wheel: the module's six-sector wheel of --period and the shifts, as
// iTavrin0 paints it; smooth: each pixel's escape value on a gradient.
enum class Colouring { Wheel, Smooth };

struct RenderSettings {
    std::string family = "mandelbrot";  // a family name, or "formula"
    std::string formula;                // module bytes (178 and 179 for the superscripts)
    FormulaMode mode = FormulaMode::Mandel;
    int power = 2;
    double c_re = 0.0;
    double c_im = 0.0;
    View view;
    int width = 1024;
    int height = 768;
    int iterations = 256;
    int period = 256;
    int shift_even = 0;
    int shift_odd = 0;
    int tile = 64;
    int supersample = 1;
    Engine engine = Engine::Auto;  // as asked
    // The deep engine renders: `deep_view` is the view, and `view` only
    // its nearest doubles (which may not be a usable view at all).
    bool deep = false;
    DeepView deep_view;
    Colouring colouring = Colouring::Wheel;
    Palette palette;  // smooth colouring's gradient; empty for the wheel

    bool is_formula() const { return family == "formula"; }
};

}  // namespace tavrin::host
