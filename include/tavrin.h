/*
 * Tavrin: escape-time fractal kernels, one rectangular block per call.
 *
 * A host fills a render_params, points red/green/blue at storage for the
 * block's pixels and calls iTavrin0(&block). The module writes one byte per
 * pixel into each plane and the block's mean iteration count into
 * mean_iter. It allocates nothing, starts no threads and reports nothing:
 * a selector outside its table (fractal_type, power 0 and 1, formula_mode)
 * renders nothing and leaves the planes and mean_iter untouched.
 *
 * Valid C (C11 or later) and C++.
 *
 * ---------------------------------------------------------------------------
 * Layout of the request block (byte order: the machine's own)
 *
 *   field          type     4-byte pointers   8-byte pointers
 *   x_min          double          0                 0
 *   y_min          double          8                 8
 *   x_max          double         16                16
 *   y_max          double         24                24
 *   c_re           double         32                32
 *   c_im           double         40                40
 *   mean_iter      double         48                48   (the only output field)
 *   red            pointer        56                56
 *   green          pointer        60                64
 *   blue           pointer        64                72
 *   fractal_type   int16          68                80
 *   formula_mode   int16          70                82
 *   power          int16          72                84
 *   max_iter       int16          74                86
 *   shift_even     int16          76                88
 *   shift_odd      int16          78                90
 *   color_period   int16          80                92
 *   width          int16          82                94
 *   height         int16          84                96
 *   stride         int16          86                98
 *   formula_text   char[]         88               100
 *
 * With 8-byte pointers the field order stays and the planes simply take
 * 8-byte slots. formula_text is declared with TAVRIN_FORMULA_ROOM bytes so a
 * host can keep a block on the stack; the module reads it only up to its
 * NUL, and never more than TAVRIN_FORMULA_ROOM bytes.
 *
 * Pixel (row r, column k) is byte r*stride + k of each plane (signed; a
 * negative stride puts row 0 last in memory). Row 0 column 0 is at
 * (x_min, y_min); x_max and y_max lie one step beyond the last pixel.
 *
 * ---------------------------------------------------------------------------
 * Values outside the served ranges (this implementation's choices)
 *
 *   width or height below 0   an empty block: no plane byte is written and
 *                             mean_iter is 0.0/0.0 (NaN), as for size 0.
 *   max_iter below 0          taken as 0: no pixel iterates, every pixel
 *                             has count 1 and is black, mean_iter is 1.0.
 *   color_period 0 or below   taken as 1: an escaping pixel's sector is 6
 *                             times its count, fraction byte 0, so it keeps
 *                             its plane bytes; only a count of 1 under an
 *                             odd shift s from 1 to 5 lands on the wheel,
 *                             in sector s. Black pixels, counts and
 *                             mean_iter are as usual. Nothing divides by
 *                             zero.
 *   power below 6 in mandexpo/juliaexpo (negative powers included)
 *                             iterates z^5 + c, as powers 0 to 5 do; the
 *                             running power is never multiplied further.
 *
 * Every loop is bounded: at most 32768 steps per pixel and at most 32762
 * multiplications per step.
 *
 * The general-power kernels keep their running power in locals; the module
 * scratch values xa, ya, da and v are written by the formula evaluator only.
 */
#ifndef TAVRIN_H
#define TAVRIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define TAVRIN_API
#else
#  define TAVRIN_API __attribute__((visibility("default")))
#endif

/* The module state needs no dynamic initialisation. GCC and Clang's
 * __thread says so, which spares every access from C++ the call through a
 * TLS wrapper (and sidesteps a GCC 12 code generation fault in UBSan's null
 * checks of such wrapped accesses). The variables are the same either way.
 * Chosen by the compiler alone, never by a macro an includer could set, so
 * every program agrees with the library on how the state is reached. */
#if defined(__GNUC__)
#  define TAVRIN_THREAD_STATE_ __thread
#elif defined(__cplusplus)
#  define TAVRIN_THREAD_STATE_ thread_local
#else
#  define TAVRIN_THREAD_STATE_ _Thread_local
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The values of fractal_type. */
enum tavrin_fractal_type {
    TAVRIN_TYPE_MANDELBROT = 0,  /* z^power + c, c the pixel's point */
    TAVRIN_TYPE_JULIA = 1,       /* z^power + c, c = (c_re, c_im) */
    TAVRIN_TYPE_DRAGON = 2,
    TAVRIN_TYPE_SALAMANDER = 3,
    TAVRIN_TYPE_METEORS = 4,
    TAVRIN_TYPE_PEARLS = 5,
    TAVRIN_TYPE_FORMULA = 6      /* formula_text, run as formula_mode says */
};

/* The values of formula_mode. */
enum tavrin_formula_mode {
    TAVRIN_MODE_MANDEL = 0,      /* z starts at the pixel, c is the pixel */
    TAVRIN_MODE_JULIA = 1        /* z starts at the pixel, c = (c_re, c_im) */
};

/* The bytes of the square and cube signs in formula_text (Latin-1's
 * superscript two and three). */
enum tavrin_formula_sign {
    TAVRIN_SQUARE_SIGN = 178,
    TAVRIN_CUBE_SIGN = 179
};

/* Room for the formula text after the fixed part: 78 characters, their NUL
 * and the second NUL the preparation appends. */
#define TAVRIN_FORMULA_ROOM 80

/* Longest formula text the module accepts (see formula()). */
#define TAVRIN_FORMULA_MAX 78

typedef struct render_params {
    double x_min;
    double y_min;
    double x_max;
    double y_max;
    double c_re;
    double c_im;
    double mean_iter;
    unsigned char* red;
    unsigned char* green;
    unsigned char* blue;
    int16_t fractal_type;  /* a tavrin_fractal_type */
    int16_t formula_mode;  /* a tavrin_formula_mode */
    int16_t power;
    int16_t max_iter;
    int16_t shift_even;
    int16_t shift_odd;
    int16_t color_period;
    int16_t width;
    int16_t height;
    int16_t stride;
    char formula_text[TAVRIN_FORMULA_ROOM];
} render_params;

/* A complex value, real part first. */
typedef struct complex_value {
    double re;
    double im;
} complex_value;

/* Entry point: renders the block with the kernel its selectors name. */
TAVRIN_API void iTavrin0(render_params* block);

/* The numbers behind the picture: the caller's planes for iTavrin0_counts.
 * Either plane may be NULL (not wanted). Pixel (row r, column k) is element
 * r*stride + k of a plane, the stride counted in elements (not bytes) and
 * signed, as the colour planes' is in bytes. */
typedef struct tavrin_count_planes {
    uint32_t* counts;        /* each pixel's count */
    float* escape_values;    /* each pixel's smooth escape value */
    int32_t counts_stride;
    int32_t escape_stride;
} tavrin_count_planes;

/* Second entry point: the same request block, the same selection, kernels
 * and scan as iTavrin0, with the counts written to `planes` instead of the
 * colour wheel to red, green and blue (those three are neither read nor
 * written). mean_iter is written as iTavrin0 writes it; a selector outside
 * its table writes nothing, and formula_text is prepared into `form` as
 * iTavrin0 prepares it.
 *
 * counts: each pixel's final count, exactly the n that iTavrin0 colours:
 * 1 + the steps taken, max_iter + 1 (or max_iter, for an orbit that fails
 * the test at the bound) for the pixels iTavrin0 paints black. The wheel
 * applied to these counts gives iTavrin0's bytes.
 *
 * escape_values: a continuous value for colouring without bands. For a
 * pixel at the bound (count >= max_iter) it is the count itself. For an
 * escaping pixel with count n and escape point z (the point that failed the
 * test, |z| >= 2) it is n + f. From z the pixel's own step is taken again,
 * at least once and at most 32 times, until |z| >= 256; a step whose point
 * is infinite, NaN or inside the unit disc is not kept. With j the steps
 * kept, z' the last point, z'' the one before it and d the step's degree
 * for large z:
 *     f = j + 1 - log2(log2 |z'|) / log2(d)             if d >= 1.5,
 *     f = j + 1 - (log2 |z'| - 1) / log2(|z'| / |z''|)  else, if |z'| > |z''|
 *                                                       (|z| grows by a
 *                                                       factor per step),
 *     f = 0                                             else,
 * then f is held within [-1, 33]. With no step kept, z' is z itself and
 * f = 1 - log2(log2 |z|) / log2(d), or 1 without a degree of 1.5 or more;
 * an orbit infinite or NaN at its escape has f = 0. d is the power for the Mandelbrot and Julia families (5 for
 * the general-power kernels' powers below 6), 2 for dragon and salamander,
 * 1 (the second rule) for meteors and pearls, and for formulas
 * log2|z'| / log2|z''|, estimated pixel by pixel. Where orbits grow fast, f
 * lies close to [0, 1) and n + f is continuous across the count's steps,
 * so gradients show no bands; next to the boundary, where orbits leave the
 * disc slowly, f can be several steps more. Meteors and pearls whose orbits
 * shrink (|c| < 1) have no meaningful fraction. The count stays the
 * module's: only the fraction comes from the extra steps. The logarithms
 * are computed from + - * / alone, so a value has the same bits on every
 * build, lane set, thread count and machine.
 *
 * Cost: counts alone cost what the wheel costs. Escape values cost the
 * extra steps and two logarithms per escaping pixel; the lanes step as for
 * the counts, keep each chain's point at every look (every 8 steps) and,
 * after a span, take the escaping pixels, packed, from there to their
 * escape points and on through the extra steps, lanes of pixels at a time,
 * with the kernel's own step (a formula's compiled one). The plain path
 * takes the extra steps with its own step too: for formulas the
 * evaluator's, which then leaves its scratch values as its last evaluation
 * made them; on the lanes a formula leaves them as they were. */
TAVRIN_API void iTavrin0_counts(render_params* block, const tavrin_count_planes* planes);

/* Mandelbrot family: z <- z^p + c, c the pixel's point. */
TAVRIN_API void mandelbrot(render_params* block);  /* p = 2 */
TAVRIN_API void mandcubed(render_params* block);   /* p = 3 */
TAVRIN_API void mandfourth(render_params* block);  /* p = 4 */
TAVRIN_API void mandexpo(render_params* block);    /* p = power (5 and up) */

/* Julia family: the same steps with c = (c_re, c_im). */
TAVRIN_API void julia(render_params* block);
TAVRIN_API void juliacubed(render_params* block);
TAVRIN_API void juliafourth(render_params* block);
TAVRIN_API void juliaexpo(render_params* block);

TAVRIN_API void dragon(render_params* block);      /* z <- c*z*(1 - z) */
TAVRIN_API void salamander(render_params* block);  /* z <- c*z^2 - 1 */
TAVRIN_API void meteors(render_params* block);     /* z <- c*z - c/z, c the pixel */
TAVRIN_API void pearls(render_params* block);      /* z <- c*z - c/z, c fixed */

/* Formula fractals: formula() prepares formula_text into `form` (postfix)
 * and runs formula_mand (formula_mode 0) or formula_julia (formula_mode 1),
 * which evaluate perform_formula once per iteration step. Any other
 * formula_mode renders nothing, but `form` is prepared all the same.
 *
 * This implementation's choices where the formula language leaves one:
 *
 *   text longer than TAVRIN_FORMULA_MAX (78) characters, or formula_text
 *   without a NUL      refused as a whole: nothing is prepared or rendered;
 *                      `form`, the planes and mean_iter keep their contents.
 *   text that never closes into one enclosing group (tokens outside the
 *   outermost parentheses, parentheses that do not pair)
 *                      the rewriting passes stop at the first pass that
 *                      rewrites no group; the text is then evaluated as it
 *                      stands without its blanks, a stray '(' or ')' being
 *                      a byte without a meaning. "((z^2)+c))" renders as
 *                      ((z^2)+c).
 *   missing operand    counts as (0, 0): (-z) negates z, an empty text
 *                      evaluates to (0, 0), a square of nothing is (0, 0).
 *   more than 20 stack entries
 *                      a push onto the full stack is dropped.
 *   whole exponent of 32768 or more (up to 2^32 - 1)
 *                      raised by the polar rule, as fractional and negative
 *                      exponents are, so a step stays bounded; smaller
 *                      whole exponents use the closed forms up to 4 and
 *                      repeated multiplication above (at most 32763
 *                      products).
 *
 * perform_formula reads the text in `form` up to the NUL that ends it (after
 * a closing number, up to the NUL after that one) and never past its 80
 * bytes, whatever a host may have written there.
 *
 * Speed. On x86-64 the kernels iterate lanes of pixels (SSE2, AVX2 or
 * AVX-512, whichever the CPU has) and a formula is compiled once per block
 * into a program that runs on those lanes; both give exactly the bytes and
 * mean_iter of the plain path, which calls perform_formula once per step.
 * A compiled formula keeps its stack in registers: stack, stackptr, xa, ya,
 * da and v are then left as they were. Other processors run the plain path.
 *
 * Exact cycles. Every kernel, on the lanes and on the plain path, stops an
 * orbit whose point comes back bit for bit (+0 and -0 apart) to one it had
 * before: a step depends on z and the pixel's constants alone, so such an
 * orbit repeats forever, never escapes, and gets the count it would reach,
 * max_iter + 1. Counts, planes and mean_iter are those of running every
 * orbit to the bound; only the work falls (inside the sets, most orbits
 * settle on such a cycle long before the bound). The points are compared
 * every 16 or 32 steps against one kept at ever longer gaps. The plain
 * path's formula therefore runs fewer evaluations, and the scratch values
 * and stack after a block hold those of the last evaluation it made.
 *
 * The evaluator groups its cube as ((3*zr)*zi)*zi where mandcubed has
 * (3*zr)*(zi*zi), and its fourth power differently from mandfourth, so
 * ((z^3)+c) and ((z^4)+c) can round apart from those kernels on long
 * orbits. ((z^2)+c), and z followed by TAVRIN_SQUARE_SIGN plus c, give
 * mandelbrot's and julia's bytes exactly. */
TAVRIN_API void formula(render_params* block);
TAVRIN_API void formula_mand(render_params* block);
TAVRIN_API void formula_julia(render_params* block);
TAVRIN_API complex_value perform_formula(const render_params* block,
                                         double zr, double zi,
                                         double cr, double ci);

/* Module state of the formula machinery. Each thread has its own copy, so
 * blocks rendered at the same time on different threads never meet. */
extern TAVRIN_API TAVRIN_THREAD_STATE_ char form[80];
extern TAVRIN_API TAVRIN_THREAD_STATE_ double stack[40];
extern TAVRIN_API TAVRIN_THREAD_STATE_ int32_t stackptr;
extern TAVRIN_API TAVRIN_THREAD_STATE_ double xa;
extern TAVRIN_API TAVRIN_THREAD_STATE_ double ya;
extern TAVRIN_API TAVRIN_THREAD_STATE_ double da;
extern TAVRIN_API TAVRIN_THREAD_STATE_ double v;
#undef TAVRIN_THREAD_STATE_

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout above, proven at compile time for every includer. */
#ifdef __cplusplus
#  define TAVRIN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#  define TAVRIN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#define TAVRIN_AT(field, off4, off8) \
    TAVRIN_STATIC_ASSERT(offsetof(render_params, field) == \
                             (sizeof(void*) == 4 ? (off4) : (off8)), \
                         "render_params." #field " is not at its offset")

TAVRIN_STATIC_ASSERT(sizeof(void*) == 4 || sizeof(void*) == 8,
                     "render_params has a layout for 4- and 8-byte pointers only");
TAVRIN_STATIC_ASSERT(sizeof(double) == 8, "doubles must be IEEE-754 binary64");
TAVRIN_AT(x_min, 0, 0);
TAVRIN_AT(y_min, 8, 8);
TAVRIN_AT(x_max, 16, 16);
TAVRIN_AT(y_max, 24, 24);
TAVRIN_AT(c_re, 32, 32);
TAVRIN_AT(c_im, 40, 40);
TAVRIN_AT(mean_iter, 48, 48);
TAVRIN_AT(red, 56, 56);
TAVRIN_AT(green, 60, 64);
TAVRIN_AT(blue, 64, 72);
TAVRIN_AT(fractal_type, 68, 80);
TAVRIN_AT(formula_mode, 70, 82);
TAVRIN_AT(power, 72, 84);
TAVRIN_AT(max_iter, 74, 86);
TAVRIN_AT(shift_even, 76, 88);
TAVRIN_AT(shift_odd, 78, 90);
TAVRIN_AT(color_period, 80, 92);
TAVRIN_AT(width, 82, 94);
TAVRIN_AT(height, 84, 96);
TAVRIN_AT(stride, 86, 98);
TAVRIN_AT(formula_text, 88, 100);
#undef TAVRIN_AT

#endif /* TAVRIN_H */
