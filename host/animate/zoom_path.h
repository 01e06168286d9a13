// The views of a zoom animation between a first and a last view.
//
// Frame i of N (0-based) sits at t = i / (N - 1), eased to u = t when
// easing is off and to u = t*t*(3 - 2t) (slow at both ends) when on. Along
// each axis, with w0 and w1 the extents (width, height) of the two views
// and r = w1 / w0:
//   extent  w(u) = w0 * r^u                     (geometric: constant zoom speed)
//   centre  c(u) = c0 + (c1 - c0) * (r^u - 1) / (r - 1)     (u when r = 1)
// The centre follows the zoom: every frame is the first one scaled about the
// one point p = (c1*w0 - c0*w1) / (w0 - w1) that keeps its place on the
// screen, so the motion is a steady zoom into p, and a pan when r = 1.
// The first and last frames take the two views exactly as given.
#pragma once

#include "settings/view.h"

namespace tavrin::host {

View zoom_view(const View& first, const View& last, int frame, int frames, bool ease);

}  // namespace tavrin::host
