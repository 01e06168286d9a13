// The views of a zoom: exact ends, a constant zoom speed, and one point
// that keeps its place on the screen through every frame.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "animate/zoom_path.h"

namespace {

using tavrin::host::View;
using tavrin::host::zoom_view;

View around(double cx, double cy, double w, double h) { return View{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2}; }

struct PathCase {
    const char* name;
    View first, last;
    int frames;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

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
    const double ratio_x = std::pow(c.last.width() / c.first.width(), 1.0 / (c.frames - 1));
    const double ratio_y = std::pow(c.last.height() / c.first.height(), 1.0 / (c.frames - 1));
    // The point p = (c1*w0 - c0*w1) / (w0 - w1) sits at the same place of
    // every frame.
    const double px = (c.last.center_x() * c.first.width() - c.first.center_x() * c.last.width()) /
                      (c.first.width() - c.last.width());
    const double py = (c.last.center_y() * c.first.height() - c.first.center_y() * c.last.height()) /
                      (c.first.height() - c.last.height());
    const double sx = (px - c.first.x_min) / c.first.width();
    const double sy = (py - c.first.y_min) / c.first.height();
    for (int i = 1; i < c.frames; ++i) {
        const View before = zoom_view(c.first, c.last, i - 1, c.frames, false);
        const View v = zoom_view(c.first, c.last, i, c.frames, false);
        EXPECT_NEAR(v.width() / before.width(), ratio_x, 1e-9 * ratio_x) << "frame " << i;
        EXPECT_NEAR(v.height() / before.height(), ratio_y, 1e-9 * ratio_y) << "frame " << i;
        EXPECT_NEAR((px - v.x_min) / v.width(), sx, 1e-6) << "frame " << i;
        EXPECT_NEAR((py - v.y_min) / v.height(), sy, 1e-6) << "frame " << i;
    }
}

TEST_P(ZoomPath, EasingSlowsBothEndsAndKeepsTheMiddle) {
    const PathCase& c = GetParam();
    if (c.frames < 5) GTEST_SKIP() << "too few frames to compare steps";
    const auto step = [&](int i, bool ease) {
        return std::fabs(std::log(zoom_view(c.first, c.last, i + 1, c.frames, ease).width() /
                                  zoom_view(c.first, c.last, i, c.frames, ease).width()));
    };
    EXPECT_LT(step(0, true), step(0, false) / 2);
    EXPECT_LT(step(c.frames - 2, true), step(c.frames - 2, false) / 2);
    if (c.frames % 2 == 1) {
        const int mid = c.frames / 2;
        const View eased = zoom_view(c.first, c.last, mid, c.frames, true);
        const View plain = zoom_view(c.first, c.last, mid, c.frames, false);
        EXPECT_NEAR(eased.width(), plain.width(), 1e-12 * plain.width());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ZoomPath, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZoomPath, EqualWidthsPanInAStraightLineAtConstantSpeed) {
    const View first = around(-1.0, 0.5, 0.2, 0.15), last = around(1.0, -0.5, 0.2, 0.15);
    for (int i = 0; i < 11; ++i) {
        const View v = zoom_view(first, last, i, 11, false);
        EXPECT_NEAR(v.width(), 0.2, 1e-15);
        EXPECT_NEAR(v.center_x(), -1.0 + 0.2 * i, 1e-12);
        EXPECT_NEAR(v.center_y(), 0.5 - 0.1 * i, 1e-12);
    }
}

TEST(ZoomPath, NearlyEqualWidthsStayOnTheLineBetweenTheCentres) {
    const View first = around(0.0, 0.0, 1.0, 1.0), last = around(1.0, 2.0, 1.0 + 1e-13, 1.0 + 1e-13);
    const View v = zoom_view(first, last, 5, 11, false);
    EXPECT_NEAR(v.center_x(), 0.5, 1e-9);
    EXPECT_NEAR(v.center_y(), 1.0, 1e-9);
}

}  // namespace
