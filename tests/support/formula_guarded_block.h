// A request block over three small planes fenced by guard bytes, so that a
// stray write outside the block's pixels shows, and pixels the module left
// alone keep a known fill byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tavrin.h"

namespace tavrin::testing {

class FormulaGuardedBlock {
public:
    static constexpr size_t kGuard = 64;
    static constexpr unsigned char kGuardByte = 0xA5;
    static constexpr unsigned char kFillByte = 0x77;
    static constexpr double kUntouchedMean = -12345.0;

    // A formula block over (-2, -2)..(2, 2), max_iter 50, colour period 12.
    FormulaGuardedBlock(int16_t width, int16_t height, int16_t stride = 0)
        : stride_(stride > width ? stride : width),
          plane_bytes_(height > 0 ? static_cast<size_t>(stride_) * (height - 1) + width : 0) {
        for (auto& plane : planes_) plane.assign(kGuard + plane_bytes_ + kGuard, kGuardByte);
        for (auto& plane : planes_) std::memset(plane.data() + kGuard, kFillByte, plane_bytes_);
        block_.x_min = -2.0; block_.y_min = -2.0; block_.x_max = 2.0; block_.y_max = 2.0;
        block_.mean_iter = kUntouchedMean;
        block_.red = planes_[0].data() + kGuard;
        block_.green = planes_[1].data() + kGuard;
        block_.blue = planes_[2].data() + kGuard;
        block_.fractal_type = 6;
        block_.power = 2;
        block_.max_iter = 50;
        block_.color_period = 12;
        block_.width = width;
        block_.height = height;
        block_.stride = stride_;
    }

    FormulaGuardedBlock(const FormulaGuardedBlock&) = delete;
    FormulaGuardedBlock& operator=(const FormulaGuardedBlock&) = delete;

    render_params& params() { return block_; }

    void set_view(double x_min, double y_min, double x_max, double y_max) {
        block_.x_min = x_min; block_.y_min = y_min; block_.x_max = x_max; block_.y_max = y_max;
    }

    // Copies `text` into formula_text; the caller keeps it within its room.
    void set_formula(std::string_view text) {
        std::memset(block_.formula_text, 0, sizeof block_.formula_text);
        std::memcpy(block_.formula_text, text.data(),
                    text.size() < sizeof block_.formula_text ? text.size() : sizeof block_.formula_text);
    }

    bool guards_intact() const {
        for (const auto& plane : planes_) {
            for (size_t i = 0; i < kGuard; ++i) {
                if (plane[i] != kGuardByte || plane[kGuard + plane_bytes_ + i] != kGuardByte) return false;
            }
        }
        return true;
    }

    // Every byte between the guards of the three planes, red then green then blue.
    std::vector<unsigned char> pixels() const {
        std::vector<unsigned char> out;
        for (const auto& plane : planes_) out.insert(out.end(), plane.begin() + kGuard, plane.end() - kGuard);
        return out;
    }

    bool untouched() const {
        for (unsigned char byte : pixels()) {
            if (byte != kFillByte) return false;
        }
        return block_.mean_iter == kUntouchedMean && guards_intact();
    }

private:
    int16_t stride_;
    size_t plane_bytes_;
    std::vector<unsigned char> planes_[3];
    render_params block_{};
};

}  // namespace tavrin::testing
