// The six-sector colour wheel: a pixel's final count to its three bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_view.h"

namespace tavrin {

// Writes pixel `index` from count n: black at the bound, a wheel colour
// otherwise, nothing when the (shifted) sector is 6 or more.
inline void colour_pixel(const BlockView& v, ptrdiff_t index, uint32_t n) {
    if (n >= v.max_iter) {
        v.red[index] = 0;
        v.green[index] = 0;
        v.blue[index] = 0;
        return;
    }
    const uint32_t period = static_cast<uint32_t>(v.color_period);
    uint32_t h = (6u * n) / period;
    // The fraction comes from the double quotient, not the integer one, so
    // it is taken before any shift moves the sector.
    const double t = (static_cast<double>(n) * 6.0) / static_cast<double>(v.color_period) -
                     static_cast<double>(h);
    const auto f = static_cast<uint8_t>(static_cast<uint32_t>(t * 255.0));
    const auto g = static_cast<uint8_t>(~f);

    const int32_t shift = (n & 1u) ? v.shift_odd : v.shift_even;
    if (shift > 0) {
        h += static_cast<uint32_t>(shift);
        if (h > 5) h -= 6;  // once only: a large shift leaves the wheel
    }

    unsigned char r, gr, b;
    switch (h) {
        case 0: r = 255; gr = f;   b = 0;   break;
        case 1: r = g;   gr = 255; b = 0;   break;
        case 2: r = 0;   gr = 255; b = f;   break;
        case 3: r = 0;   gr = g;   b = 255; break;
        case 4: r = f;   gr = 0;   b = 255; break;
        case 5: r = 255; gr = 0;   b = g;   break;
        default: return;  // off the wheel: the pixel keeps its bytes
    }
    v.red[index] = r;
    v.green[index] = gr;
    v.blue[index] = b;
}

}  // namespace tavrin
