/* Renders a small Mandelbrot block from C and checks a few pixels. */
#include <stdio.h>
#include <string.h>

#include "tavrin.h"

int main(void) {
    unsigned char red[4 * 3], green[4 * 3], blue[4 * 3];
    render_params block;
    memset(&block, 0, sizeof block);
    memset(red, 7, sizeof red);
    memset(green, 7, sizeof green);
    memset(blue, 7, sizeof blue);
    block.x_min = -2.0;
    block.x_max = 2.0;
    block.y_min = -1.5;
    block.y_max = 1.5;
    block.red = red;
    block.green = green;
    block.blue = blue;
    block.fractal_type = 0;
    block.power = 2;
    block.max_iter = 50;
    block.color_period = 12;
    block.width = 4;
    block.height = 3;
    block.stride = 4;
    iTavrin0(&block);

    /* Column 2 of row 1 is the point (0, -0.5), inside the set: black.
       Column 0 of row 0 is (-2, -1.5), outside at once: count 1, (255,127,0). */
    if (red[4 + 2] != 0 || green[4 + 2] != 0 || blue[4 + 2] != 0) {
        fprintf(stderr, "interior pixel is not black\n");
        return 1;
    }
    if (red[0] != 255 || green[0] != 127 || blue[0] != 0) {
        fprintf(stderr, "pixel (0,0) is %d,%d,%d, expected 255,127,0\n", red[0], green[0], blue[0]);
        return 1;
    }
    if (!(block.mean_iter > 1.0)) {
        fprintf(stderr, "mean_iter %f not set\n", block.mean_iter);
        return 1;
    }
    puts("rendered from C");
    return 0;
}
