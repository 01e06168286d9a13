// The six-sector colour wheel: a pixel's final count to its three bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/block_view.h"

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

    if (h > 5) return;  // off the wheel: the pixel keeps its bytes

    // Each sector's channel is one of 0, 255, f or 255 - f; choosing by
    // table rather than by branch keeps mixed counts from mispredicting.
    enum : uint8_t { kZero, kFull, kRise, kFall };
    static constexpr uint8_t kRed[6] = {kFull, kFall, kZero, kZero, kRise, kFull};
    static constexpr uint8_t kGreen[6] = {kRise, kFull, kFull, kFall, kZero, kZero};
    static constexpr uint8_t kBlue[6] = {kZero, kZero, kRise, kFull, kFull, kFall};
    const uint8_t level[4] = {0, 255, f, g};
    v.red[index] = level[kRed[h]];
    v.green[index] = level[kGreen[h]];
    v.blue[index] = level[kBlue[h]];
}

}  // namespace tavrin
