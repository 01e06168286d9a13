// The salamander step, z <- c*z^2 - 1.
#pragma once

#include "kernels/lane_inline.h"

namespace tavrin {

struct SalamanderStep {
    template <class T>
    TAVRIN_LANE_INLINE void operator()(T& zr, T& zi, const T& a, const T& b, const T& cr, const T& ci) const {
        const T d = a - b;             // re(z^2)
        const T p = (zr + zr) * zi;    // im(z^2)
        zr = (d * cr - p * ci) - 1.0;
        zi = d * ci + p * cr;
    }
};

}  // namespace tavrin
