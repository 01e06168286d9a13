// Arbitrary request blocks through iTavrin0: every field from the input,
// planes sized from the block's own width, height and stride with guard
// bytes around them. Every byte that is not one of the block's pixels must
// keep its fill. The work per input is bounded by clamping the sizes and
// max_iter (keeping negative values possible) against the cost of a step.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "tavrin.h"

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kFill = 0xA5;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

// v itself when |v| <= limit, otherwise v wrapped into [-limit, limit].
int16_t bound(int16_t v, int32_t limit) {
    return static_cast<int16_t>(v >= -limit && v <= limit ? v : v % (limit + 1));
}

// Small values most of the time, any 16-bit value now and then.
int16_t selector(tavrin::fuzz::FuzzInput& in, int32_t small_from, int32_t small_count) {
    const uint8_t pick = in.take<uint8_t>();
    const int16_t raw = in.take<int16_t>();
    if (pick < 224) return static_cast<int16_t>(small_from + pick % small_count);
    return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tavrin::fuzz::FuzzInput in(data, size);
    render_params p{};
    p.x_min = in.take_double();
    p.y_min = in.take_double();
    p.x_max = in.take_double();
    p.y_max = in.take_double();
    p.c_re = in.take_double();
    p.c_im = in.take_double();
    const double mean_before = in.take<double>();
    p.mean_iter = mean_before;
    p.fractal_type = selector(in, -1, 9);
    p.formula_mode = selector(in, -1, 4);
    p.power = selector(in, -2, 12);
    p.max_iter = in.take<int16_t>();
    p.shift_even = selector(in, -2, 16);
    p.shift_odd = selector(in, -2, 16);
    p.color_period = selector(in, -2, 40);
    p.width = bound(in.take<int16_t>(), 12);
    p.height = bound(in.take<int16_t>(), 12);
    p.stride = bound(in.take<int16_t>(), 40);
    in.take_rest(p.formula_text, sizeof p.formula_text);

    // Bound the work: a general power costs power - 4 products per step, a
    // formula step a few dozen operations and up to 32763 products for each
    // of its power operators.
    const int32_t width = std::max<int32_t>(p.width, 0), height = std::max<int32_t>(p.height, 0);
    const int32_t pixels = std::max(width * height, 1);
    int32_t step_cost = 1;
    if ((p.fractal_type == 0 || p.fractal_type == 1) && p.power > 5) step_cost = p.power - 4;
    if (p.fractal_type == 6) {
        const auto* text = p.formula_text;
        const int32_t powers = static_cast<int32_t>(std::count(text, text + sizeof p.formula_text, '^'));
        step_cost = 64 + powers * 32768;
    }
    const int32_t limit = std::clamp<int32_t>((1 << 22) / (pixels * step_cost), 1, 512);
    p.max_iter = bound(p.max_iter, limit);

    // The planes span the pixels that width, height and stride name.
    int64_t lo = 0, hi = -1;
    if (width > 0 && height > 0) {
        const int64_t last_row = static_cast<int64_t>(height - 1) * p.stride;
        lo = std::min<int64_t>(0, last_row);
        hi = std::max<int64_t>(0, last_row) + width - 1;
    }
    const size_t span = static_cast<size_t>(hi - lo + 1);
    const size_t origin = kGuard + static_cast<size_t>(-lo);
    std::vector<uint8_t> planes[3];
    for (auto& plane : planes) plane.assign(kGuard + span + kGuard, kFill);
    p.red = planes[0].data() + origin;
    p.green = planes[1].data() + origin;
    p.blue = planes[2].data() + origin;

    iTavrin0(&p);

    std::vector<bool> is_pixel(kGuard + span + kGuard, false);
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t k = 0; k < width; ++k) is_pixel[origin + static_cast<int64_t>(r) * p.stride + k] = true;
    }
    bool written = false;
    for (const auto& plane : planes) {
        for (size_t i = 0; i < plane.size(); ++i) {
            if (plane[i] != kFill) {
                require(is_pixel[i]);
                written = true;
            }
        }
    }

    // A selector outside its table renders nothing at all.
    const auto type = static_cast<uint32_t>(static_cast<int32_t>(p.fractal_type));
    const bool selects_nothing =
        type > 6 || (type <= 1 && (p.power == 0 || p.power == 1)) ||
        (type == 6 && ((p.formula_mode != 0 && p.formula_mode != 1) ||
                       strnlen(p.formula_text, sizeof p.formula_text) > TAVRIN_FORMULA_MAX));
    if (selects_nothing) {
        require(!written);
        require(std::memcmp(&p.mean_iter, &mean_before, sizeof mean_before) == 0);
    }
    return 0;
}
