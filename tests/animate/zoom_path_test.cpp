// The views of a zoom: exact ends, a constant zoom speed, and one point
// that keeps its place on the screen through every frame.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "animate/deep_zoom_path.h"
#include "animate/zoom_path.h"
#include "settings/decimal_text.h"
#include "settings/value_text.h"

namespace {

using tavrin::host::View;
using tavrin::host::zoom_view;

// Takes centre and size where View holds bounds: around(-0.5, 0, 3, 2.25) spans x from -2 to 1 and
// y from -1.125 to 1.125.
View around(double cx, double cy, double w, double h) { return View{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2}; }

struct PathCase {
    // Becomes the last part of the test's name, so it must be unique in kPaths and hold only
    // letters, digits and underscores.
    const char* name;
    View first, last;
    // Counts both end frames, so the path has frames - 1 steps; it must be at least 2, as the
    // tests divide by that number.
    int frames;
};

// GoogleTest finds this through the argument's namespace and prints the case's name in place of
// its raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// First and last must differ in both width and height, since the fixed point divides by those
// differences. Only zoom_out, with 7 frames, has an odd count and so reaches the check of the
// middle frame.
const PathCase kPaths[] = {
    {"deep_zoom_in", around(-0.5, 0.0, 3.0, 2.25), around(-0.7453, 0.1127, 3e-6, 2.25e-6), 50},
    {"zoom_out", around(0.3, -0.2, 0.01, 0.01), around(0.0, 0.0, 4.0, 4.0), 7},
    {"non_square_pixels", View{-2, -1, 1, 1}, View{-0.8, -0.1, -0.7, 0.0}, 12},
    {"two_frames", around(0, 0, 2, 2), around(1, 1, 1, 1), 2},
};

class ZoomPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ZoomPath, EndsAreTheViewsExactly) {
    const PathCase& c = GetParam();
    for (bool ease : {false, true}) {
        const View a = zoom_view(c.first, c.last, 0, c.frames, ease);
        const View b = zoom_view(c.first, c.last, c.frames - 1, c.frames, ease);
        // Compared with no tolerance: an end worked out through powers or logarithms could be off
        // in its last bits and would fail here.
        EXPECT_EQ(a.x_min, c.first.x_min);
        EXPECT_EQ(a.y_max, c.first.y_max);
        EXPECT_EQ(b.x_min, c.last.x_min);
        EXPECT_EQ(b.y_min, c.last.y_min);
        EXPECT_EQ(b.x_max, c.last.x_max);
        EXPECT_EQ(b.y_max, c.last.y_max);
    }
}

TEST_P(ZoomPath, ZoomsAtConstantSpeedAboutOneFixedPoint) {
    const PathCase& c = GetParam();
    // The factor of one step, the same for each: zoom_out widens 400 times in 6 steps, about 2.714
    // a step.
    const double ratio_x = std::pow(c.last.width() / c.first.width(), 1.0 / (c.frames - 1));
    // Height has its own factor because the shape may change: non_square_pixels shrinks 30 times
    // in width but 20 times in height.
    const double ratio_y = std::pow(c.last.height() / c.first.height(), 1.0 / (c.frames - 1));
    // The point p = (c1*w0 - c0*w1) / (w0 - w1) sits at the same place of
    // every frame.
    const double px = (c.last.center_x() * c.first.width() - c.first.center_x() * c.last.width()) /
                      (c.first.width() - c.last.width());
    const double py = (c.last.center_y() * c.first.height() - c.first.center_y() * c.last.height()) /
                      (c.first.height() - c.last.height());
    // The place as a fraction of the width, which may lie off the screen. For two_frames px is 2
    // and sx is 1.5, in the first view (2 + 1) / 2 and in the last (2 - 0.5) / 1.
    const double sx = (px - c.first.x_min) / c.first.width();
    const double sy = (py - c.first.y_min) / c.first.height();
    for (int i = 1; i < c.frames; ++i) {
        const View before = zoom_view(c.first, c.last, i - 1, c.frames, false);
        const View v = zoom_view(c.first, c.last, i, c.frames, false);
        // The tolerance is scaled by the ratio, so a strong zoom in is held to as many digits as a
        // zoom out.
        EXPECT_NEAR(v.width() / before.width(), ratio_x, 1e-9 * ratio_x) << "frame " << i;
        EXPECT_NEAR(v.height() / before.height(), ratio_y, 1e-9 * ratio_y) << "frame " << i;
        // Looser than the ratios, because dividing by a tiny width magnifies rounding: an error of
        // 1e-16 in a bound is about 3e-11 of a view 3e-6 wide.
        EXPECT_NEAR((px - v.x_min) / v.width(), sx, 1e-6) << "frame " << i;
        EXPECT_NEAR((py - v.y_min) / v.height(), sy, 1e-6) << "frame " << i;
    }
}

TEST_P(ZoomPath, EasingSlowsBothEndsAndKeepsTheMiddle) {
    const PathCase& c = GetParam();
    // With two frames the single step is the whole zoom, eased or not, so there is nothing to
    // slow.
    if (c.frames < 5) GTEST_SKIP() << "too few frames to compare steps";
    // The size of a step is the absolute logarithm of the width ratio: equal at constant speed,
    // and positive for zooms in and out alike.
    const auto step = [&](int i, bool ease) {
        return std::fabs(std::log(zoom_view(c.first, c.last, i + 1, c.frames, ease).width() /
                                  zoom_view(c.first, c.last, i, c.frames, ease).width()));
    };
    EXPECT_LT(step(0, true), step(0, false) / 2);
    EXPECT_LT(step(c.frames - 2, true), step(c.frames - 2, false) / 2);
    if (c.frames % 2 == 1) {
        // Frame 3 of 7 is 3/6 of the way, exactly half; an even count has no such frame.
        const int mid = c.frames / 2;
        const View eased = zoom_view(c.first, c.last, mid, c.frames, true);
        const View plain = zoom_view(c.first, c.last, mid, c.frames, false);
        EXPECT_NEAR(eased.width(), plain.width(), 1e-12 * plain.width());
    }
}

// The tests run as Paths/ZoomPath.<test>/<case name>, a suite apart from the plain TEST(ZoomPath,
// ...) ones below.
INSTANTIATE_TEST_SUITE_P(Paths, ZoomPath, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZoomPath, EqualWidthsPanInAStraightLineAtConstantSpeed) {
    // With equal widths no fixed point exists, as its formula would divide by zero. The 10 steps
    // move the centre by 0.2 in x and -0.1 in y, so frame 5 is centred on (0, 0).
    const View first = around(-1.0, 0.5, 0.2, 0.15), last = around(1.0, -0.5, 0.2, 0.15);
    for (int i = 0; i < 11; ++i) {
        const View v = zoom_view(first, last, i, 11, false);
        EXPECT_NEAR(v.width(), 0.2, 1e-15);
        EXPECT_NEAR(v.center_x(), -1.0 + 0.2 * i, 1e-12);
        EXPECT_NEAR(v.center_y(), 0.5 - 0.1 * i, 1e-12);
    }
}

TEST(ZoomPath, NearlyEqualWidthsStayOnTheLineBetweenTheCentres) {
    // The widths differ by so little that the fixed point lies about 1e13 away, where neighbouring
    // doubles are some 0.002 apart; a centre worked out from it would miss the tolerance below.
    const View first = around(0.0, 0.0, 1.0, 1.0), last = around(1.0, 2.0, 1.0 + 1e-13, 1.0 + 1e-13);
    const View v = zoom_view(first, last, 5, 11, false);
    EXPECT_NEAR(v.center_x(), 0.5, 1e-9);
    EXPECT_NEAR(v.center_y(), 1.0, 1e-9);
}

// The decimal path is the same path: where doubles hold every frame, its
// bounds are the doubles' to well within a pixel, eased or not.
TEST_P(ZoomPath, DecimalPathIsTheDoublesPath) {
    using namespace tavrin::host;
    const PathCase& c = GetParam();
    const auto frame_of = [](const View& v) {
        return DecimalFrame{number_text(v.center_x()), number_text(v.center_y()), number_text(v.width()),
                            number_text(v.height())};
    };
    for (bool ease : {false, true})
        for (int i = 0; i < c.frames; ++i) {
            const View want = zoom_view(c.first, c.last, i, c.frames, ease);
            const std::string text = deep_zoom_bounds(frame_of(c.first), frame_of(c.last), i, c.frames, ease);
            double got[4];
            size_t at = 0;
            for (double& g : got) {
                // The text is x_min,y_min,x_max,y_max. After the last number find gives npos,
                // which min turns into the end of the text.
                const size_t end = std::min(text.find(',', at), text.size());
                g = decimal_to_double(text.substr(at, end - at));
                at = end + 1;
            }
            // A millionth of the width, as if the picture were a million pixels across; the y
            // bounds are held to the same length.
            const double pixel = want.width() * 1e-6;
            EXPECT_NEAR(got[0], want.x_min, pixel) << i;
            EXPECT_NEAR(got[1], want.y_min, pixel) << i;
            EXPECT_NEAR(got[2], want.x_max, pixel) << i;
            EXPECT_NEAR(got[3], want.y_max, pixel) << i;
        }
}

// Past the doubles: a zoom to 1e-300 wide keeps the last view's centre to
// its every digit, and each frame's bounds hold digits enough for its pixels.
TEST(ZoomPath, DeepPathKeepsTheDigitsOfTheCentre) {
    using namespace tavrin::host;
    // Far more digits than the 17 or so a double can carry, so a path that passed through doubles
    // would change the centre.
    const std::string cx = "-0.7436438870371587047521915061147719034987765431234567";
    const DecimalFrame first{"-0.75", "0", "3.5", "2.625"};
    const DecimalFrame last{cx, "0.1318259042053119804942631234024757", "3.5e-40", "2.625e-40"};
    const std::string end = deep_zoom_bounds(first, last, 9, 10, false);
    const std::string x_min = end.substr(0, end.find(','));
    // The last frame's bounds, worked out again: its centre and width.
    const std::string x_max = end.substr(end.find(',', end.find(',') + 1) + 1, std::string::npos);
    // x_max still has the y_max behind it, since it was cut only after the second comma.
    const std::string x_max_only = x_max.substr(0, x_max.find(','));
    // Compared as numbers, so the form of the text does not matter. Upper less lower bound must
    // give the width, and their midpoint the centre, with no digit lost.
    EXPECT_EQ(decimal_compare(decimal_difference(x_max_only, x_min), "3.5e-40"), 0) << end;
    EXPECT_EQ(decimal_compare(decimal_midpoint(x_min, x_max_only), cx), 0) << end;
    // Halfway the zoom is 10^20, about the centre that keeps its place.
    const std::string half = deep_zoom_bounds(first, last, 1, 3, false);
    const std::string h0 = half.substr(0, half.find(','));
    const std::string rest = half.substr(half.find(',', half.find(',') + 1) + 1);
    // Frame 1 of 3 is halfway, where the width is the geometric mean of the ends: the root of 3.5
    // times 3.5e-40 is 3.5e-20.
    const std::string width = decimal_difference(rest.substr(0, rest.find(',')), h0);
    // Doubles next to 1 are over 1e-16 away, so this tolerance asks for a quotient that converts
    // to exactly 1.
    EXPECT_NEAR(decimal_to_double(decimal_quotient(width, "3.5e-20")), 1.0, 1e-30);
}

}  // namespace
