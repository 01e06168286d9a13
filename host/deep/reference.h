// What one picture's pixels share: its view in MPFR, the reference orbits
// as doubles and as floats with their own exponent, and their tables of
// bilinear steps. Built once, read by every block.
#pragma once

#include <mpfr.h>

#include <vector>

#include "deep/deep_engine.h"

namespace tavrin::deep {

// An MPFR number that frees itself.
class Mpfr {
public:
    explicit Mpfr(mpfr_prec_t bits) { mpfr_init2(v_, bits); }
    ~Mpfr() { mpfr_clear(v_); }
    Mpfr(const Mpfr&) = delete;
    Mpfr& operator=(const Mpfr&) = delete;
    mpfr_ptr get() { return v_; }
    mpfr_srcptr get() const { return v_; }

private:
    mpfr_t v_;
};

// 2^l iterations from index m: z_{m+2^l} = a*z_m + b*dc while |z_m|^2 < r2.
struct BilinearStep {
    ComplexExp a, b;
    FloatExp r2;
};

// The same step for pixels whose differences are doubles; r2 is 0 where
// the step does not fit a double.
struct BilinearDouble {
    Complex a, b;
    double r2 = 0.0;
};

struct Orbit {
    std::vector<Complex> z;      // Z_k, rounded to double
    std::vector<ComplexExp> zx;  // Z_k with its own exponent (tiny Z_k stay exact); empty when no pixel needs it
    // levels[l - 1][j]: 2^l iterations from index base + j * 2^l. An orbit
    // from 0 starts its tables at 1: at 0 a pixel takes one plain step (its
    // first, or its first after a rebase), and then the longest runs fit.
    // Each level in both number types; the exponent ones are left empty
    // when every pixel's difference is a double.
    int64_t base = 0;
    std::vector<std::vector<BilinearStep>> levels;
    std::vector<std::vector<BilinearDouble>> levels_double;
    // prefix[L - 1]: the L iterations from prefix_start, for every L, where
    // a pixel comes each time the orbit repeats or it has rebased: it takes
    // the longest that holds at once instead of a run of power-of-two steps.
    int64_t prefix_start = 0;
    std::vector<BilinearStep> prefix;
    std::vector<BilinearDouble> prefix_double;
    // -1, or where the orbit goes on from its last point, which is the
    // same point as cycle_start, bit for bit.
    int64_t cycle_start = -1;
    int64_t last() const { return static_cast<int64_t>(z.size()) - 1; }
};

class DeepReference {
public:
    DeepReference(const DeepPicture& picture, const DeepOptions& options);

    DeepPicture picture;
    DeepOptions options;
    mpfr_prec_t precision;     // of the orbit
    mpfr_prec_t working;       // of the pixels' coordinates, a little more
    Mpfr x_min, y_min, span_x, span_y, center_re, center_im;
    // Mandelbrot: the orbit of the centre from Z_0 = 0 (so Z_1 is the centre),
    // which rebased pixels follow too. Julia: the orbit of the centre; rebased
    // pixels follow the critical orbit from 0.
    Orbit main, critical;
    double binomial[kMaxPower + 1];  // C(power, j)
    bool differences_fit_double;     // every pixel starts in plain doubles
    ReferenceStats stats;

    const Orbit& rebased_orbit() const {
        return picture.family == DeepFamily::mandelbrot ? main : critical;
    }
};

}  // namespace tavrin::deep
