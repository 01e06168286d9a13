// The fields of a request block that every scan reads, decoded once with
// the range choices documented in tavrin.h applied.
#pragma once

#include <cstdint>

#include "tavrin.h"

namespace tavrin {

struct BlockView {
    uint32_t width;       // pixels per row; negative sizes count as empty
    uint32_t height;      // rows
    int32_t stride;       // signed distance between rows, in bytes
    uint32_t max_iter;    // negative bounds count as 0
    int32_t color_period; // 0 and below count as 1
    int32_t shift_even;
    int32_t shift_odd;
    unsigned char* red;
    unsigned char* green;
    unsigned char* blue;
};

inline BlockView view_of(const render_params* p) {
    auto extent = [](int16_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); };
    return BlockView{
        extent(p->width),
        extent(p->height),
        p->stride,
        extent(p->max_iter),
        p->color_period > 0 ? p->color_period : 1,
        p->shift_even,
        p->shift_odd,
        p->red,
        p->green,
        p->blue,
    };
}

}  // namespace tavrin
