// The step of meteors and pearls, z <- c*z - c/z.
#pragma once

#include "kernels/lane_inline.h"

namespace tavrin {

struct MeteorStep {
    template <class T>
    TAVRIN_LANE_INLINE void operator()(T& zr, T& zi, const T& a, const T& b, const T& cr, const T& ci) const {
        // m is the sum the escape test has just compared; at z = 0 both
        // quotients are 0/0 and the orbit turns NaN, which ends it.
        const T m = a + b;
        const T p = cr * zr;
        const T q = ci * zi;
        const T s = cr * zi;
        const T t = ci * zr;
        zr = (p - q) - (p + q) / m;
        zi = (s + t) + (s - t) / m;
    }
};

}  // namespace tavrin
