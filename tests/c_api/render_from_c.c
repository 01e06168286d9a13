/* Renders a small Mandelbrot block from C and checks a few pixels; the
   request vocabulary and the formula decoder serve C as they serve C++. */
#include <stdio.h>
#include <string.h>

#include "tavrin.h"
#include "tavrin_formula.h"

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
    block.fractal_type = TAVRIN_TYPE_MANDELBROT;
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

    /* (z², then +c) as a formula gives mandelbrot's bytes exactly. */
    {
        unsigned char fred[4 * 3], fgreen[4 * 3], fblue[4 * 3];
        const char text[] = {'(', 'z', (char)TAVRIN_SQUARE_SIGN, '+', 'c', ')', '\0'};
        render_params f = block;
        f.red = fred;
        f.green = fgreen;
        f.blue = fblue;
        f.fractal_type = TAVRIN_TYPE_FORMULA;
        f.formula_mode = TAVRIN_MODE_MANDEL;
        memcpy(f.formula_text, text, sizeof text);
        iTavrin0(&f);
        if (memcmp(fred, red, sizeof red) != 0 || memcmp(fgreen, green, sizeof green) != 0 ||
            memcmp(fblue, blue, sizeof blue) != 0 || f.mean_iter != block.mean_iter) {
            fprintf(stderr, "the formula with the square sign differs from mandelbrot\n");
            return 1;
        }
    }
    if (tavrin_decode(TAVRIN_SQUARE_SIGN) != TAVRIN_SYM_SQUARE || tavrin_decode('z') != TAVRIN_SYM_Z ||
        !tavrin_is_number_byte('.') || tavrin_decode('Z') != TAVRIN_SYM_NONE ||
        !tavrin_is_binary_operation(tavrin_decode('^'))) {
        fprintf(stderr, "the decoder misreads a byte\n");
        return 1;
    }
    puts("rendered from C");
    return 0;
}
