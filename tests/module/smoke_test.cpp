/*
 * Renders one pixel at the origin through iTavrin0; its orbit never escapes, so the mean is
 * max_iter + 1 = 51.
 */
#include <gtest/gtest.h>

#include "tavrin.h"

TEST(Smoke, OnePixel) {
    unsigned char r = 9, g = 9, b = 9;
    render_params p{};
    p.x_min = 0.0; p.x_max = 1.0; p.y_min = 0.0; p.y_max = 1.0;
    p.red = &r; p.green = &g; p.blue = &b;
    p.power = 2; p.max_iter = 50; p.color_period = 12; p.width = 1; p.height = 1; p.stride = 1;
    iTavrin0(&p);
    EXPECT_EQ(p.mean_iter, 51.0);
}
