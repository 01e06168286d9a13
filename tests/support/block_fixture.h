// A request block over three planes with guard bytes.
//
// The planes are filled with a pattern byte; every byte that is not one of
// the block's pixels (row gaps where stride exceeds width, the guards before
// and after) must keep it. Negative strides point the planes at the last row
// in memory, as a host that stores row 0 last would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tavrin.h"

namespace tavrin::testing {

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

class BlockFixture {
public:
    static constexpr size_t kGuard = 64;

    // width, height and stride as the block will carry them; the planes are
    // sized for the pixels those values name (none for empty or negative sizes).
    BlockFixture(int width, int height, int stride, uint8_t fill = 0xA5)
        : width_(std::max(width, 0)), height_(std::max(height, 0)), stride_(stride), fill_(fill) {
        long lo = 0, hi = -1;
        if (width_ > 0 && height_ > 0) {
            const long last_row = static_cast<long>(height_ - 1) * stride_;
            lo = std::min(0L, last_row);
            hi = std::max(0L, last_row) + width_ - 1;
        }
        origin_ = kGuard - lo;
        const size_t size = kGuard + static_cast<size_t>(hi - lo + 1) + kGuard;
        for (auto& plane : planes_) plane.assign(size, fill_);
        std::memset(&block_, 0, sizeof block_);
        block_.red = planes_[0].data() + origin_;
        block_.green = planes_[1].data() + origin_;
        block_.blue = planes_[2].data() + origin_;
        block_.width = static_cast<int16_t>(width);
        block_.height = static_cast<int16_t>(height);
        block_.stride = static_cast<int16_t>(stride);
        block_.max_iter = 50;
        block_.color_period = 12;
        block_.power = 2;
    }

    BlockFixture(const BlockFixture&) = delete;
    BlockFixture& operator=(const BlockFixture&) = delete;

    render_params& block() { return block_; }

    // View of width x height over [x0, x1) x [y0, y1).
    BlockFixture& view(double x0, double y0, double x1, double y1) {
        block_.x_min = x0;
        block_.y_min = y0;
        block_.x_max = x1;
        block_.y_max = y1;
        return *this;
    }

    Rgb at(int row, int col) const {
        const size_t i = index(row, col);
        return Rgb{planes_[0][i], planes_[1][i], planes_[2][i]};
    }

    bool untouched(int row, int col) const { return at(row, col) == Rgb{fill_, fill_, fill_}; }

    // Every byte outside the block's pixels still holds the fill pattern.
    ::testing::AssertionResult only_pixels_written() const {
        std::vector<bool> is_pixel(planes_[0].size(), false);
        for (int r = 0; r < height_; ++r)
            for (int k = 0; k < width_; ++k) is_pixel[index(r, k)] = true;
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < planes_[p].size(); ++i)
                if (!is_pixel[i] && planes_[p][i] != fill_)
                    return ::testing::AssertionFailure()
                           << "plane " << p << " byte " << static_cast<long>(i) - static_cast<long>(origin_)
                           << " (relative to the plane address) was written";
        return ::testing::AssertionSuccess();
    }

    // Every byte of every plane still holds the fill pattern.
    ::testing::AssertionResult nothing_written() const {
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < planes_[p].size(); ++i)
                if (planes_[p][i] != fill_)
                    return ::testing::AssertionFailure() << "plane " << p << " byte " << i << " was written";
        return ::testing::AssertionSuccess();
    }

    // The three planes, guards included, for byte-for-byte comparisons.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> all;
        for (const auto& plane : planes_) all.insert(all.end(), plane.begin(), plane.end());
        return all;
    }

private:
    size_t index(int row, int col) const {
        return static_cast<size_t>(static_cast<long>(origin_) + static_cast<long>(row) * stride_ + col);
    }

    int width_, height_, stride_;
    uint8_t fill_;
    size_t origin_ = 0;
    std::vector<uint8_t> planes_[3];
    render_params block_;
};

// The final count of one point: a 1x1 block's mean_iter is its count.
inline uint32_t count_at(void (*kernel)(render_params*), double x, double y, int max_iter = 50,
                         double c_re = 0.0, double c_im = 0.0, int power = 2) {
    BlockFixture f(1, 1, 1);
    f.view(x, y, x + 1.0, y + 1.0);
    f.block().max_iter = static_cast<int16_t>(max_iter);
    f.block().c_re = c_re;
    f.block().c_im = c_im;
    f.block().power = static_cast<int16_t>(power);
    kernel(&f.block());
    return static_cast<uint32_t>(f.block().mean_iter);
}

}  // namespace tavrin::testing
