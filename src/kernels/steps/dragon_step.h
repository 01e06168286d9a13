// The dragon step, z <- c*z*(1 - z): the logistic map over the complex numbers.
#pragma once

#include "kernels/lane_inline.h"

namespace tavrin {

struct DragonStep {
    template <class T>
    TAVRIN_LANE_INLINE void operator()(T& zr, T& zi, const T& a, const T& b, const T& cr, const T& ci) const {
        const T u = (zr - a) + b;          // re(z - z^2)
        const T w = zi - (zr + zr) * zi;   // im(z - z^2)
        zr = u * cr - w * ci;
        zi = u * ci + w * cr;
    }
};

}  // namespace tavrin
