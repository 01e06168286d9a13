// The deep-zoom engine: Mandelbrot and Julia pictures of any power at any
// depth, by perturbation against one reference orbit iterated in MPFR.
//
// Conventions are the module's: Mandelbrot starts from z0 = c, counts start
// at 1, a pixel escapes when |z|^2 >= 4, is black at the bound and is
// coloured on the same six-sector wheel. Pixel (i, r) of a W x H picture
// lies at x = x_min + i*(x_max - x_min)/W, y = y_min + (H-1-r)*(y_max - y_min)/H,
// worked out in the reference's precision; only its difference from the
// reference point is rounded, once, to a float with its own exponent.
//
// One DeepReference per picture: built from the picture's settings alone
// (the reference point is the view's centre), then shared read-only by every
// block, thread and rank, so the bytes never depend on who renders a block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deep/float_exp.h"

namespace tavrin::deep {

enum class DeepFamily { mandelbrot, julia };

// The decimal texts are read digit for digit at the reference's precision.
struct DeepPicture {
    DeepFamily family = DeepFamily::mandelbrot;
    int power = 2;  // 2 up to kMaxPower
    // The view: either the centre and the width (the height follows from
    // square pixels) or all four bounds (x_min non-empty).
    std::string center_re = "0", center_im = "0", width = "3.5";
    std::string x_min, x_max, y_min, y_max;
    std::string c_re = "0", c_im = "0";  // Julia's constant
    int64_t pixels_wide = 0, pixels_high = 0;
    uint32_t max_iter = 1000;
    int32_t color_period = 64, shift_even = 0, shift_odd = 0;
};

constexpr int kMaxPower = 64;

// Parts of the technique that a test may switch off, to show each is needed.
struct DeepOptions {
    bool rebase = true;     // without it a pixel that outlives the reference stops with it
    bool bilinear = true;   // skip runs of iterations by the approximation tables
    bool exponent = true;   // without it every difference is a plain double
    bool cycles = true;     // stop at the bound a pixel drawn into an attracting cycle
};

struct ReferenceStats {
    int precision_bits = 0;
    int64_t orbit_length = 0;  // points of every orbit kept
    int64_t table_entries = 0;
    int64_t bytes = 0;         // orbits and tables
    double seconds = 0.0;      // to iterate the orbits and build the tables
};

class DeepReference;

// Throws std::invalid_argument for settings it cannot render (a text that is
// not a number, an empty picture, a power out of range).
std::shared_ptr<const DeepReference> make_reference(const DeepPicture& picture, const DeepOptions& options = {});

ReferenceStats stats_of(const DeepReference& reference);
const DeepPicture& picture_of(const DeepReference& reference);

// A rectangle of the picture, counted from its top-left pixel.
struct DeepBlock {
    int64_t col0 = 0, row0 = 0;
    int width = 0, height = 0;
};

// Renders one block: counts (width*height, rows top down) and, when rgb is
// not null, the wheel's bytes (3 per pixel, rows top down; a pixel whose
// shifted sector leaves the wheel keeps the bytes it had) and, when
// escape_values is not null, each pixel's smooth escape value as the
// module defines it (tavrin.h, iTavrin0_counts): the count for a pixel at
// the bound, else the count plus the fraction from the pixel's full point
// Z_m + z at escape, the extra steps past the radius being the module's
// own step on that point in doubles. Returns the sum of the counts.
uint64_t render_block(const DeepReference& reference, const DeepBlock& block, uint32_t* counts,
                      unsigned char* rgb, float* escape_values = nullptr);

// The whole picture on `threads` threads, in tiles of `tile` pixels square:
// counts, rgb and escape values as render_block, for the whole picture.
// Returns the sum of the counts.
uint64_t render_picture(const DeepReference& reference, int threads, int tile, uint32_t* counts,
                        unsigned char* rgb, float* escape_values = nullptr);

}  // namespace tavrin::deep
