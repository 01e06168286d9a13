/*
 * Builds against the public headers as a client program does, checks one decoding at compile time
 * and renders a 2x2 block.
 */
#include <tavrin.h>
#include <tavrin_formula.h>

#include <cstdio>

int main() {
    unsigned char r[4], g[4], b[4];
    render_params p{};
    p.x_min = -2.0; p.x_max = 2.0; p.y_min = -2.0; p.y_max = 2.0;
    p.red = r; p.green = g; p.blue = b;
    p.fractal_type = TAVRIN_TYPE_MANDELBROT;
    static_assert(tavrin_decode(TAVRIN_SQUARE_SIGN) == TAVRIN_SYM_SQUARE);
    p.power = 2; p.max_iter = 20; p.color_period = 12;
    p.width = 2; p.height = 2; p.stride = 2;
    iTavrin0(&p);
    std::printf("mean_iter %g\n", p.mean_iter);
    // The points are (-2,-2), (0,-2), (-2,0) and (0,0), with counts 1, 1, 1 and 21, so the mean is
    // 6.
    return p.mean_iter > 1.0 ? 0 : 1;
}
