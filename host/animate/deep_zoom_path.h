// The zoom path of zoom_path.h worked out in MPFR, for animations whose
// views go past double precision: the same formulas, with the views as
// decimal texts.
#pragma once

#include <string>

#include "settings/settings.h"

namespace tavrin::host {

// A view as centre and extents (width, height), decimal texts.
struct DecimalFrame {
    std::string center_x, center_y, width, height;
};

// The view that `s` renders, digit for digit: its deep view's texts, or
// the doubles of its view.
DecimalFrame decimal_frame(const RenderSettings& s);

bool same_frame(const DecimalFrame& a, const DecimalFrame& b);

// Frame i of N between the two views, as "XMIN,YMIN,XMAX,YMAX" decimal
// texts. Every frame is worked out at one precision, from the ends alone,
// with enough digits to place the deepest frame's pixels.
std::string deep_zoom_bounds(const DecimalFrame& first, const DecimalFrame& last, int frame, int frames, bool ease);

}  // namespace tavrin::host
