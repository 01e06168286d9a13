// Steps of the Mandelbrot and Julia families, z <- z^p + c.
//
// Every step computes the new point from the old zr, zi and their squares
// a = zr^2, b = zi^2, with the grouping written here as the order of
// evaluation. T is double or a vector of doubles; the same text serves both.
#pragma once

#include "kernels/lane_inline.h"

#include <cstdint>

namespace tavrin {

struct SquareStep {
    template <class T>
    TAVRIN_LANE_INLINE void operator()(T& zr, T& zi, const T& a, const T& b, const T& cr, const T& ci) const {
        const T new_zi = (zr + zr) * zi + ci;
        zr = (a - b) + cr;
        zi = new_zi;
    }
};

struct CubeStep {
    template <class T>
    TAVRIN_LANE_INLINE void operator()(T& zr, T& zi, const T& a, const T& b, const T& cr, const T& ci) const {
        const T new_zr = (a * zr - (3.0 * zr) * b) + cr;
        zi = ((3.0 * a) * zi - b * zi) + ci;
        zr = new_zr;
    }
};

struct FourthStep {
    template <class T>
    TAVRIN_LANE_INLINE void operator()(T& zr, T& zi, const T& a, const T& b, const T& cr, const T& ci) const {
        const T new_zr = ((a * a + b * b) - (6.0 * a) * b) + cr;
        zi = ((4.0 * zr) * zi) * (a - b) + ci;
        zr = new_zr;
    }
};

// z^power + c: the fifth power from the squares, then power - 5 products
// by z. Powers below 6 (negative ones included) stop at the fifth power,
// which keeps every step bounded.
struct PowerStep {
    int32_t power;

    template <class T>
    TAVRIN_LANE_INLINE void operator()(T& zr, T& zi, const T& a, const T& b, const T& cr, const T& ci) const {
        T wr = zr * ((a * a - (10.0 * a) * b) + (5.0 * b) * b);
        T wi = zi * ((5.0 * a) * a + (b * b - (10.0 * a) * b));
        for (int32_t k = 5; k < power; ++k) {
            const T next_wr = zr * wr - zi * wi;
            wi = zr * wi + wr * zi;
            wr = next_wr;
        }
        zr = wr + cr;
        zi = wi + ci;
    }
};

}  // namespace tavrin
