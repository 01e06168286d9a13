// Everything that decides the picture's bytes: what a params file or a
// PNG's text chunks store, and what `--from` renders again.
#pragma once

#include <string>

#include "settings/view.h"

namespace tavrin::host {

enum class FormulaMode { Mandel, Julia };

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

    bool is_formula() const { return family == "formula"; }
};

}  // namespace tavrin::host
