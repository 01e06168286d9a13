// The six-sector colour wheel: a pixel's final count to its three bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/block_view.h"

namespace tavrin {

// A count's colour: the wheel's three bytes, or none where the (shifted)
// sector is 6 or more and the pixel keeps its bytes. Counts at the bound
// are black (colour_pixel).
struct Colour {
    bool writes;
    uint8_t r, g, b;
};

inline Colour wheel_colour(const BlockView& v, uint32_t n) {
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

    if (h > 5) return {false, 0, 0, 0};  // off the wheel: the pixel keeps its bytes

    // Each sector's channel is one of 0, 255, f or 255 - f; choosing by
    // table rather than by branch keeps mixed counts from mispredicting.
    enum : uint8_t { kZero, kFull, kRise, kFall };
    static constexpr uint8_t kRed[6] = {kFull, kFall, kZero, kZero, kRise, kFull};
    static constexpr uint8_t kGreen[6] = {kRise, kFull, kFull, kFall, kZero, kZero};
    static constexpr uint8_t kBlue[6] = {kZero, kZero, kRise, kFull, kFull, kFall};
    const uint8_t level[4] = {0, 255, f, g};
    return {true, level[kRed[h]], level[kGreen[h]], level[kBlue[h]]};
}

// Writes pixel `index` from count n: black at the bound, a wheel colour
// otherwise, nothing when the (shifted) sector is 6 or more.
inline void colour_pixel(const BlockView& v, ptrdiff_t index, uint32_t n) {
    const Colour c = n >= v.max_iter ? Colour{true, 0, 0, 0} : wheel_colour(v, n);
    if (!c.writes) return;
    v.red[index] = c.r;
    v.green[index] = c.g;
    v.blue[index] = c.b;
}

// colour_pixel through a table of the block's colours, each worked out the
// first time its count turns up: most pixels share a few counts, and the
// wheel's two divisions cost more than the rest of a short orbit.
class ColourCache {
public:
    static constexpr uint32_t kCounts = 1024;

    explicit ColourCache(const BlockView& v) : v_(v), cached_(v.max_iter < kCounts ? v.max_iter : kCounts) {
        std::memset(entry_, 0, cached_ * sizeof entry_[0]);
    }
    ColourCache(const ColourCache&) = delete;
    ColourCache& operator=(const ColourCache&) = delete;

    void paint(ptrdiff_t index, uint32_t n) {
        uint32_t e;
        if (n >= v_.max_iter) {
            e = kWrites;
        } else if (n < cached_) {
            e = entry_[n];
            if (e == 0) e = entry_[n] = pack(wheel_colour(v_, n));
        } else {
            e = pack(wheel_colour(v_, n));
        }
        if (!(e & kWrites)) return;
        v_.red[index] = static_cast<uint8_t>(e);
        v_.green[index] = static_cast<uint8_t>(e >> 8);
        v_.blue[index] = static_cast<uint8_t>(e >> 16);
    }

private:
    static constexpr uint32_t kKnown = 1u << 31, kWrites = 1u << 30;
    static uint32_t pack(const Colour& c) {
        return kKnown | (c.writes ? kWrites : 0u) | c.r | (uint32_t{c.g} << 8) | (uint32_t{c.b} << 16);
    }

    const BlockView& v_;
    const uint32_t cached_;
    uint32_t entry_[kCounts];  // 0: not yet known
};

}  // namespace tavrin
