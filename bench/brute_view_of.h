// The brute-force reference's view of a deep picture, for the programs that
// set the two side by side (the deep tests and the deep benchmark). Only
// the settings are copied: the reference itself shares no code with the
// engine.
#pragma once

#include "brute_force.h"
#include "deep/deep_engine.h"

namespace tavrin::deep_test {

inline BruteView brute_view_of(const deep::DeepPicture& pic) {
    BruteView v;
    v.julia = pic.family == deep::DeepFamily::julia;
    v.power = pic.power;
    v.center_re = pic.center_re;
    v.center_im = pic.center_im;
    v.width = pic.width;
    v.c_re = pic.c_re;
    v.c_im = pic.c_im;
    v.w = pic.pixels_wide;
    v.h = pic.pixels_high;
    v.max_iter = pic.max_iter;
    return v;
}

}  // namespace tavrin::deep_test
