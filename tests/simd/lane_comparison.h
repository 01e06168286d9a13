// Renders a request on one instruction set and on the plain path and
// compares the two byte for byte: the planes with their guard bytes and the
// bits of mean_iter. The plain path of a formula is the evaluator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "forced_isa.h"
#include "kernels/simd/dispatch.h"
#include "tavrin.h"

namespace tavrin::testing {

using simd::Isa;

// A request without its planes: what a random case is made of.
struct Request {
    render_params block{};
    int width = 0, height = 0, stride = 0;
};

inline std::string describe(const Request& q) {
    const render_params& b = q.block;
    char text[500];
    std::snprintf(text, sizeof text,
                  "type %d power %d max_iter %d size %dx%d stride %d period %d shifts %d/%d "
                  "view [%.17g, %.17g] x [%.17g, %.17g] c (%.17g, %.17g)",
                  b.fractal_type, b.power, b.max_iter, q.width, q.height, q.stride, b.color_period,
                  b.shift_even, b.shift_odd, b.x_min, b.x_max, b.y_min, b.y_max, b.c_re, b.c_im);
    std::string out = text;
    if (b.fractal_type == 6)
        out += " mode " + std::to_string(b.formula_mode) + " formula \"" + std::string(b.formula_text) + "\"";
    return out;
}

struct Rendered {
    std::vector<uint8_t> bytes;
    double mean_iter;
};

inline Rendered render(const Request& q, Isa isa) {
    BlockFixture f(q.width, q.height, q.stride);
    render_params& b = f.block();
    unsigned char *red = b.red, *green = b.green, *blue = b.blue;
    b = q.block;
    b.red = red;
    b.green = green;
    b.blue = blue;
    b.width = static_cast<int16_t>(q.width);
    b.height = static_cast<int16_t>(q.height);
    b.stride = static_cast<int16_t>(q.stride);
    b.mean_iter = -12345.0;
    {
        ForcedIsa forced(isa);
        EXPECT_TRUE(forced.ok());
        iTavrin0(&b);
    }
    return Rendered{f.bytes(), b.mean_iter};
}

inline ::testing::AssertionResult same_as_scalar(const Request& q, Isa isa) {
    const Rendered want = render(q, Isa::Scalar);
    const Rendered got = render(q, isa);
    if (std::memcmp(&want.mean_iter, &got.mean_iter, sizeof(double)) != 0)
        return ::testing::AssertionFailure() << "mean_iter " << got.mean_iter << " instead of "
                                             << want.mean_iter << " for " << describe(q);
    for (size_t i = 0; i < want.bytes.size(); ++i)
        if (want.bytes[i] != got.bytes[i])
            return ::testing::AssertionFailure() << "plane byte " << i << " is " << int(got.bytes[i])
                                                 << " instead of " << int(want.bytes[i]) << " for "
                                                 << describe(q);
    return ::testing::AssertionSuccess();
}

}  // namespace tavrin::testing
