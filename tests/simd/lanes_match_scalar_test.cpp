// Every instruction set's lanes against the plain path, byte for byte: the
// planes (guard bytes included) and the bits of mean_iter, over seeded
// random requests and over views on each set's boundary with long orbits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "kernels/escape_count.h"
#include "kernels/scan.h"
#include "forced_isa.h"
#include "lane_comparison.h"
#include "kernels/simd/dispatch.h"
#include "kernels/steps/power_steps.h"
#include "tavrin.h"

namespace {

using tavrin::simd::Isa;
using tavrin::testing::ForcedIsa;
using tavrin::testing::Rendered;
using tavrin::testing::lane_isas;
using tavrin::testing::Request;
using tavrin::testing::render;
using tavrin::testing::same_as_scalar;

}  // namespace

namespace tavrin::simd {
void PrintTo(Isa isa, std::ostream* os) { *os << isa_name(isa); }
}  // namespace tavrin::simd

namespace {

// A point drawn from a mix of the awkward: ordinary values, exact zeros and
// small integers, huge ones, infinities and NaNs.
double awkward(std::mt19937_64& rng, double centre, double spread) {
    std::uniform_int_distribution<int> kind(0, 19);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    switch (kind(rng)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 1e300 * u(rng);
        case 4: return std::round(u(rng) * 2.0);
        case 5: return 0.0;
        default: return centre + spread * u(rng);
    }
}

Request random_request(std::mt19937_64& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Request q;
    render_params& b = q.block;
    b.fractal_type = static_cast<int16_t>(pick(0, 5));
    const int powers[] = {2, 3, 4, 5, 6, 7, 9, 0, 1, -1, -7};
    b.power = static_cast<int16_t>(powers[pick(0, 10)]);
    const int bounds[] = {0, 1, 2, 3, 17, 50, 255, 1000, -1, -300};
    b.max_iter = static_cast<int16_t>(bounds[pick(0, 9)]);
    b.color_period = static_cast<int16_t>(pick(0, 9) == 0 ? pick(-20, 0) : pick(1, 300));
    b.shift_even = static_cast<int16_t>(pick(-3, 12));
    b.shift_odd = static_cast<int16_t>(pick(-3, 12));

    q.width = pick(0, 12) == 0 ? pick(-3, 0) : pick(1, 70);
    q.height = pick(0, 12) == 0 ? pick(-3, 0) : pick(1, 9);
    const int gap = pick(0, 5);
    q.stride = (pick(0, 3) == 0 ? -1 : 1) * (std::max(q.width, 0) + gap);

    const double cx = u(rng) * 1.5, cy = u(rng) * 1.5, size = std::pow(10.0, -pick(0, 6)) * 2.0;
    b.x_min = awkward(rng, cx - size, size * 0.1);
    b.x_max = awkward(rng, cx + size, size * 0.1);
    b.y_min = awkward(rng, cy - size, size * 0.1);
    b.y_max = awkward(rng, cy + size, size * 0.1);
    b.c_re = awkward(rng, u(rng), 0.5);
    b.c_im = awkward(rng, u(rng), 0.5);
    return q;
}

using LanesMatchScalar = tavrin::testing::EachLaneSet;

TEST_P(LanesMatchScalar, SeededRandomRequests) {
    std::mt19937_64 rng(20261220);
    for (int i = 0; i < 5000; ++i) {
        const Request q = random_request(rng);
        ASSERT_TRUE(same_as_scalar(q, GetParam())) << "case " << i;
    }
}

// Views on the boundary of each set, where neighbouring orbits run for
// thousands of steps and end at scattered counts.
struct BoundaryView {
    const char* name;
    int fractal_type, power;
    double x, y, half;  // centre and half width of the view
    double c_re, c_im;
};

// Found by bisecting between an inside and an outside point; the Julia-
// style views sit on the critical point, with c taken from a slow point of
// the matching parameter plane.
const BoundaryView kBoundaryViews[] = {
    {"mandelbrot seahorse valley", 0, 2, -0.743643887037151, 0.131825904205330, 2e-6, 0, 0},
    {"mandelbrot", 0, 2, -0.62218663353801318, 0.3925641123087803, 1e-4, 0, 0},
    {"mandcubed", 0, 3, -0.54823798222199693, 0.38320307397300718, 1e-7, 0, 0},
    {"mandfourth", 0, 4, -0.90028545599312637, 0.19009967731265348, 1e-5, 0, 0},
    {"mandexpo 5", 0, 5, -0.30167906177109061, 0.77878986470227696, 1e-8, 0, 0},
    {"mandexpo 7", 0, 7, 0.27479868594809187, 0.70592430280598051, 1e-8, 0, 0},
    {"mandexpo -3", 0, -3, 0.75950383332286719, -0.20156273077312159, 1e-8, 0, 0},
    {"julia", 1, 2, 0.0, 0.0, 1e-3, -0.62218663353801318, 0.3925641123087803},
    {"juliacubed", 1, 3, 0.0, 0.0, 1e-4, -0.54823798222199693, 0.38320307397300718},
    {"juliafourth", 1, 4, 0.0, 0.0, 1e-2, -0.90028545599312637, 0.19009967731265348},
    {"juliaexpo 7", 1, 7, 0.0, 0.0, 1e-2, 0.27479868594809187, 0.70592430280598051},
    {"dragon", 2, 2, 0.5, 0.0, 1e-4, -0.9124052024909279, 0.41054491150459266},
    {"salamander", 3, 2, 0.0, 0.0, 1e-5, 0.62218663353801318, -0.3925641123087803},
    {"meteors", 4, 2, 0.74051784224541894, -0.43860877483527122, 1e-3, 0, 0},
    {"pearls", 5, 2, 0.0, 1.0, 1e-2, -0.34016972954966002, 0.47391091191436019},
};

Request boundary_request(const BoundaryView& view) {
    Request q;
    q.width = 61;
    q.height = 23;
    q.stride = 64;
    render_params& b = q.block;
    b.fractal_type = static_cast<int16_t>(view.fractal_type);
    b.power = static_cast<int16_t>(view.power);
    b.max_iter = 5999;  // not a multiple of any lane count or look interval
    b.color_period = 97;
    b.shift_even = 2;
    b.x_min = view.x - view.half;
    b.x_max = view.x + view.half;
    b.y_min = view.y - view.half;
    b.y_max = view.y + view.half;
    b.c_re = view.c_re;
    b.c_im = view.c_im;
    return q;
}

TEST_P(LanesMatchScalar, BoundaryViewsWithLongOrbits) {
    for (const BoundaryView& view : kBoundaryViews) {
        SCOPED_TRACE(view.name);
        EXPECT_TRUE(same_as_scalar(boundary_request(view), GetParam()));
    }
}

// The cycle stop changes no byte on the long orbits of the boundary: the
// lanes with it against the plain path running every orbit to its end.
TEST_P(LanesMatchScalar, BoundaryViewsAsWithoutTheCycleStop) {
    for (const BoundaryView& view : kBoundaryViews) {
        SCOPED_TRACE(view.name);
        const Request q = boundary_request(view);
        tavrin::set_cycle_stop(false);
        const Rendered want = render(q, Isa::Scalar);
        tavrin::set_cycle_stop(true);
        const Rendered got = render(q, GetParam());
        EXPECT_TRUE(want.bytes == got.bytes);
        EXPECT_EQ(std::memcmp(&want.mean_iter, &got.mean_iter, sizeof(double)), 0) << got.mean_iter;
    }
}

// The span iterator alone, at every count around the lanes in flight: the
// tail where lanes run out of pixels and stay idle.
TEST_P(LanesMatchScalar, EverySpanLengthUpToManyLanes) {
    ForcedIsa forced(GetParam());
    const auto lanes = tavrin::simd::builtin_span<tavrin::Parameter::Pixel, tavrin::SquareStep>();
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    std::vector<double> xs(200), ys(200);
    for (size_t i = 0; i < xs.size(); ++i) {
        xs[i] = -0.7436 + u(rng) * 0.01;
        ys[i] = 0.1318 + u(rng) * 0.01;
    }
    for (uint32_t count = 0; count <= 150; ++count) {
        std::vector<uint32_t> want(count + 1, 7), got(count + 1, 7);
        tavrin::scalar_span<tavrin::Parameter::Pixel>(tavrin::SquareStep{}, xs.data(), ys.data(), 0, 0,
                                                      count, 3000, true, want.data());
        lanes(tavrin::SquareStep{}, xs.data(), ys.data(), 0, 0, count, 3000, true, got.data());
        ASSERT_EQ(got, want) << "count " << count;
    }
}

INSTANTIATE_TEST_SUITE_P(EachSet, LanesMatchScalar, ::testing::ValuesIn(lane_isas()),
                         [](const auto& info) { return std::string(tavrin::simd::isa_name(info.param)); });

// The boundary views above really are long-orbit views: some pixel of
// each escapes only after a thousand steps or more. Without that the
// comparison would prove little.
TEST(BoundaryViews, HaveEscapesAfterThousandsOfSteps) {
    bool compared = false;
    for (Isa isa : lane_isas()) compared = compared || tavrin::simd::isa_available(isa);
    if (!compared) GTEST_SKIP() << "no lanes on this machine: the views are compared with nothing";
    for (const BoundaryView& view : kBoundaryViews) {
        const Request q = boundary_request(view);
        const double dx = (q.block.x_max - q.block.x_min) / q.width;
        const double dy = (q.block.y_max - q.block.y_min) / q.height;
        double longest = 0.0;
        for (int r = 0; r < q.height; ++r)
            for (int k = 0; k < q.width; ++k) {
                // A one-pixel block's mean_iter is that pixel's count.
                Request one = q;
                one.width = one.height = one.stride = 1;
                one.block.x_min = q.block.x_min + k * dx;
                one.block.y_min = q.block.y_min + r * dy;
                const double n = render(one, Isa::Scalar).mean_iter;
                if (n <= q.block.max_iter && n > longest) longest = n;
            }
        EXPECT_GE(longest, 1000.0) << view.name;
    }
}

}  // namespace
