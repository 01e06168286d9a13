// The colour of one count: sectors, fraction byte, even and odd shifts,
// black at the bound, and the sectors that are left unwritten.
#include <gtest/gtest.h>

#include <optional>

#include "block_fixture.h"
#include "kernels/colour_wheel.h"

namespace {

using tavrin::testing::Rgb;

struct WheelCase {
    int period, shift_even, shift_odd;
    uint32_t n;
    int max_iter;
    std::optional<Rgb> expected;  // nullopt: the pixel keeps its bytes
};

void PrintTo(const WheelCase& c, std::ostream* os) {
    *os << "period " << c.period << " shifts " << c.shift_even << "/" << c.shift_odd << " n " << c.n
        << " max_iter " << c.max_iter;
}

class ColourWheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(ColourWheel, PixelBytes) {
    const WheelCase& c = GetParam();
    tavrin::testing::BlockFixture f(1, 1, 1, 0x5A);
    render_params& p = f.block();
    p.color_period = static_cast<int16_t>(c.period);
    p.shift_even = static_cast<int16_t>(c.shift_even);
    p.shift_odd = static_cast<int16_t>(c.shift_odd);
    p.max_iter = static_cast<int16_t>(c.max_iter);
    tavrin::colour_pixel(tavrin::view_of(&p), 0, c.n);
    if (c.expected)
        EXPECT_EQ(f.at(0, 0), *c.expected);
    else
        EXPECT_TRUE(f.untouched(0, 0)) << "sector off the wheel was written";
}

constexpr int kMax = 50;
constexpr std::nullopt_t kUnwritten = std::nullopt;

INSTANTIATE_TEST_SUITE_P(Sectors, ColourWheel, ::testing::Values(
    WheelCase{12, 0, 0, 1, kMax, Rgb{255, 127, 0}},   // sector 0, red to yellow
    WheelCase{12, 0, 0, 3, kMax, Rgb{128, 255, 0}},   // sector 1, yellow to green
    WheelCase{12, 0, 0, 5, kMax, Rgb{0, 255, 127}},   // sector 2
    WheelCase{12, 0, 0, 7, kMax, Rgb{0, 128, 255}},   // sector 3
    WheelCase{12, 0, 0, 9, kMax, Rgb{127, 0, 255}},   // sector 4
    WheelCase{12, 0, 0, 11, kMax, Rgb{255, 0, 128}},  // sector 5
    WheelCase{6, 0, 0, 1, kMax, Rgb{255, 255, 0}},
    WheelCase{7, 0, 0, 1, kMax, Rgb{255, 218, 0}},    // t = 6/7 truncated
    WheelCase{6, 0, 0, 6, kMax, kUnwritten},          // sector 6 is not reduced modulo 6
    WheelCase{12, 0, 0, 12, kMax, kUnwritten}));

INSTANTIATE_TEST_SUITE_P(Bound, ColourWheel, ::testing::Values(
    WheelCase{300, 0, 0, 49, kMax, Rgb{255, 249, 0}}, // one below the bound: coloured
    WheelCase{12, 0, 0, 50, kMax, Rgb{0, 0, 0}},      // escaped exactly at the bound: black
    WheelCase{12, 0, 0, 51, kMax, Rgb{0, 0, 0}},
    WheelCase{12, 0, 0, 1, 0, Rgb{0, 0, 0}},
    WheelCase{12, 0, 0, 1, 1, Rgb{0, 0, 0}}));

INSTANTIATE_TEST_SUITE_P(Shifts, ColourWheel, ::testing::Values(
    WheelCase{12, 3, 0, 2, kMax, Rgb{0, 0, 255}},       // even: sector 1 -> 4, f = 0
    WheelCase{12, 3, 0, 3, kMax, Rgb{128, 255, 0}},     // odd count: even shift does not apply
    WheelCase{12, 0, 12, 3, kMax, kUnwritten},          // shift 12 leaves the wheel
    WheelCase{12, 0, 12, 2, kMax, Rgb{255, 255, 0}},    // even count: odd shift does not apply
    WheelCase{12, -3, -3, 2, kMax, Rgb{255, 255, 0}},   // negative shifts do nothing
    WheelCase{12, 7, 0, 2, kMax, Rgb{0, 255, 0}},       // 1 + 7 - 6 = sector 2, f = 0
    WheelCase{12, 7, 0, 10, kMax, kUnwritten},          // 5 + 7 - 6 = 6: unwritten
    WheelCase{12, 4, 0, 4, kMax, Rgb{255, 0, 0}},       // 2 + 4 - 6 = sector 0, f = 0
    WheelCase{6, 5, 0, 6, kMax, Rgb{255, 0, 255}},      // 6 + 5 - 6 = 5: back on the wheel
    WheelCase{6, 0, 5, 7, kMax, kUnwritten}));          // 7 + 5 - 6 = 6: still off

// color_period 0 and below are taken as 1: every escaping count lands in
// sector 6 or beyond and nothing divides by zero; black stays black.
INSTANTIATE_TEST_SUITE_P(PeriodOutOfRange, ColourWheel, ::testing::Values(
    WheelCase{0, 0, 0, 1, kMax, kUnwritten},
    WheelCase{-4, 0, 0, 3, kMax, kUnwritten},
    WheelCase{-32768, 5, 5, 7, kMax, kUnwritten},
    WheelCase{0, 0, 0, 50, kMax, Rgb{0, 0, 0}}));

}  // namespace
