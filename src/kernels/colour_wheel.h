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

    // Pixels index, index + 1, ... from counts[0 .. run).
    void paint_run(ptrdiff_t index, const uint32_t* counts, uint32_t run) {
        unsigned char* red = v_.red + index;
        unsigned char* green = v_.green + index;
        unsigned char* blue = v_.blue + index;
        for (uint32_t i = 0; i < run; ++i) {
            const uint32_t e = entry(counts[i]);
            if (!(e & kWrites)) continue;
            red[i] = static_cast<uint8_t>(e);
            green[i] = static_cast<uint8_t>(e >> 8);
            blue[i] = static_cast<uint8_t>(e >> 16);
        }
    }

private:
    uint32_t entry(uint32_t n) {
        if (n >= v_.max_iter) return kWrites;  // black
        if (n < cached_) {
            uint32_t& e = entry_[n];
            if (e == 0) [[unlikely]] e = pack(wheel_colour(v_, n));
            return e;
        }
        return pack(wheel_colour(v_, n));
    }

    static constexpr uint32_t kKnown = 1u << 31, kWrites = 1u << 30;
    static uint32_t pack(const Colour& c) {
        return kKnown | (c.writes ? kWrites : 0u) | c.r | (uint32_t{c.g} << 8) | (uint32_t{c.b} << 16);
    }

    const BlockView& v_;
    const uint32_t cached_;
    uint32_t entry_[kCounts];  // 0: not yet known
};

}  // namespace tavrin
