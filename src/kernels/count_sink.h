// Where iTavrin0_counts puts a scan's counts: the caller's count plane and,
// where asked, the smooth escape value of each pixel (tavrin.h defines it).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/block_view.h"
#include "kernels/escape_count.h"
#include "tavrin.h"

namespace tavrin {

// log2 from + - * / and frexp alone, so the value has the same bits on every
// machine and library (a libm's log may round differently). Close to 1e-15
// relative, far finer than a float. x > 0 and finite.
inline double portable_log2(double x) {
    int e = 0;
    double m = 0.0;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const auto biased = static_cast<int>(bits >> 52);
    if (biased > 0 && biased < 0x7ff) {
        // A normal number: the exponent and mantissa from its bits, as
        // frexp gives them.
        e = biased - 1022;
        bits = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1022} << 52);
        std::memcpy(&m, &bits, sizeof m);
    } else {
        m = std::frexp(x, &e);
    }
    // m in [0.5, 1)
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --e;
    }
    // ln m = 2 atanh(s), |s| < 0.172: the odd series to s^17.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double t = 1.0 / 17.0;
    for (int k = 15; k >= 1; k -= 2) t = t * s2 + 1.0 / static_cast<double>(k);
    return static_cast<double>(e) + (2.0 * s * t) * 1.4426950408889634;  // 1 / ln 2
}

// Steps past the escape radius taken for the fraction, at most, and the
// square of the radius at which they stop early.
inline constexpr uint32_t kSmoothExtraSteps = 32;
inline constexpr double kSmoothFarSquared = 65536.0;

// The fraction the smooth value adds to a count: z is the point that failed
// the escape test, `degree` the step's degree for large z (0 when unknown:
// then estimated from the last extra step) and log2_degree its log2. See
// tavrin.h.
template <class Step>
inline double smooth_fraction(const Step& step, double zr, double zi, double cr, double ci, double degree,
                              double log2_degree) {
    double m = zr * zr + zi * zi;
    if (!(m >= 4.0) || !std::isfinite(m)) return 0.0;  // an infinite or NaN orbit has no fraction
    double before = m;                                 // |z|^2 one extra step earlier
    uint32_t j = 0;
    while (j < kSmoothExtraSteps && (j == 0 || m < kSmoothFarSquared)) {
        const double a = zr * zr, b = zi * zi;
        step(zr, zi, a, b, cr, ci);
        const double next = zr * zr + zi * zi;
        // Keep the last finite point, and the last outside the unit disc
        // (whose log2 |z| is positive, as the rules need).
        if (!std::isfinite(next) || !(next > 1.0)) break;
        before = m;
        m = next;
        ++j;
    }
    const double lm = 0.5 * portable_log2(m);  // log2 |z|
    double f = 0.0;
    if (j == 0) {
        f = 1.0 - (degree >= 1.5 ? portable_log2(lm) / log2_degree : 0.0);
    } else if (degree >= 1.5) {
        // |z| grows as a power: the doubly logarithmic rule.
        f = static_cast<double>(j) + 1.0 - portable_log2(lm) / log2_degree;
    } else {
        const double lb = 0.5 * portable_log2(before);
        const double d = degree > 0.0 ? degree : lm / lb;
        if (d >= 1.5) {
            f = static_cast<double>(j) + 1.0 - portable_log2(lm) / portable_log2(d);
        } else if (lm > lb) {
            // |z| grows by a factor per step: the singly logarithmic rule.
            f = static_cast<double>(j) + 1.0 - (lm - 1.0) / (lm - lb);
        }
    }
    // Clamped only far out (orbits that barely grow): a clamp near [0, 1)
    // would bring back the bands. f is close to [0, 1) where orbits grow
    // fast, and above it where they leave the disc slowly (next to the
    // boundary, where the count of radius 2 says little).
    if (!(f >= -1.0)) return -1.0;  // NaN too
    const double most = static_cast<double>(kSmoothExtraSteps) + 1.0;
    return f < most ? f : most;
}

// The count plane and the escape values of a scan. `Step` re-runs an
// escaped pixel's orbit to its escape point, with the same arithmetic as
// the kernel that counted it.
template <Parameter P, class Step>
class CountSink {
public:
    static constexpr bool kEnds = true;

    // ends_known: the scan hands on each escaping pixel's escape point;
    // otherwise `step` finds it again.
    CountSink(const BlockView& v, const tavrin_count_planes* out, const Step& step, double c_re, double c_im,
              double degree, bool ends_known)
        : max_iter_(v.max_iter), out_(*out), step_(step), c_re_(c_re), c_im_(c_im), degree_(degree),
          ends_known_(ends_known), log2_degree_(degree >= 1.5 ? portable_log2(degree) : 0.0) {}

    void take(uint32_t r, uint32_t k, const double* xs, const double* ys, const uint32_t* counts,
              const double* end_re, const double* end_im, uint32_t run) {
        if (out_.counts != nullptr)
            std::memcpy(out_.counts + static_cast<ptrdiff_t>(r) * out_.counts_stride + k, counts,
                        run * sizeof(uint32_t));
        if (out_.escape_values != nullptr) {
            float* row = out_.escape_values + static_cast<ptrdiff_t>(r) * out_.escape_stride + k;
            for (uint32_t i = 0; i < run; ++i)
                row[i] = ends_known_ ? escape_value_from(xs[i], ys[i], end_re[i], end_im[i], counts[i])
                                     : escape_value(xs[i], ys[i], counts[i]);
        }
    }

private:
    float escape_value(double x, double y, uint32_t n) const {
        if (n >= max_iter_) return static_cast<float>(n);  // black: the count as it is
        const double cr = P == Parameter::Pixel ? x : c_re_;
        const double ci = P == Parameter::Pixel ? y : c_im_;
        // The orbit up to the point that failed the test, n - 1 steps on:
        // it escapes there, so no test and no cycle look is needed.
        double zr = x, zi = y;
        for (uint32_t s = 1; s < n; ++s) {
            const double a = zr * zr, b = zi * zi;
            step_(zr, zi, a, b, cr, ci);
        }
        return static_cast<float>(static_cast<double>(n) + smooth_fraction(step_, zr, zi, cr, ci, degree_, log2_degree_));
    }

    // The same from the escape point the lanes kept.
    float escape_value_from(double x, double y, double zr, double zi, uint32_t n) const {
        if (n >= max_iter_) return static_cast<float>(n);
        const double cr = P == Parameter::Pixel ? x : c_re_;
        const double ci = P == Parameter::Pixel ? y : c_im_;
        return static_cast<float>(static_cast<double>(n) + smooth_fraction(step_, zr, zi, cr, ci, degree_, log2_degree_));
    }

    const uint32_t max_iter_;
    const tavrin_count_planes out_;
    const Step& step_;
    const double c_re_, c_im_;
    const double degree_;
    const bool ends_known_;
    const double log2_degree_;
};

}  // namespace tavrin
