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
#include "builtin_requests.h"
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
using tavrin::testing::BoundaryView;
using tavrin::testing::boundary_request;
using tavrin::testing::kBoundaryViews;
using tavrin::testing::random_request;

}  // namespace

namespace tavrin::simd {
void PrintTo(Isa isa, std::ostream* os) { *os << isa_name(isa); }
}  // namespace tavrin::simd

namespace {

using LanesMatchScalar = tavrin::testing::EachLaneSet;

TEST_P(LanesMatchScalar, SeededRandomRequests) {
    std::mt19937_64 rng(20261220);
    for (int i = 0; i < 5000; ++i) {
        const Request q = random_request(rng);
        ASSERT_TRUE(same_as_scalar(q, GetParam())) << "case " << i;
    }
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
