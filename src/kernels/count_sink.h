// Where iTavrin0_counts puts a scan's counts: the caller's count plane and,
// where asked, the smooth escape value of each pixel (tavrin.h defines it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/block_view.h"
#include "kernels/escape_count.h"
#include "kernels/smooth_fraction.h"
#include "tavrin.h"

namespace tavrin {

// The count plane and the escape values of a scan: from the fractions the
// span left (ends_known), or else `Step` re-runs an escaped pixel's orbit
// to its escape point, with the same arithmetic as the kernel that counted
// it, and takes the extra steps.
template <Parameter P, class Step>
class CountSink {
public:
    static constexpr bool kEnds = true;

    // ends_known: the scan hands on each escaping pixel's fraction;
    // otherwise `step` finds it.
    CountSink(const BlockView& v, const tavrin_count_planes* out, const Step& step, double c_re, double c_im,
              double degree, bool ends_known)
        : max_iter_(v.max_iter), out_(*out), step_(step), c_re_(c_re), c_im_(c_im), degree_(degree),
          ends_known_(ends_known), log2_degree_(degree >= 1.5 ? portable_log2(degree) : 0.0) {}

    void take(uint32_t r, uint32_t k, const double* xs, const double* ys, const uint32_t* counts,
              const double* fraction, uint32_t run) {
        if (out_.counts != nullptr)
            std::memcpy(out_.counts + static_cast<ptrdiff_t>(r) * out_.counts_stride + k, counts,
                        run * sizeof(uint32_t));
        if (out_.escape_values != nullptr) {
            float* row = out_.escape_values + static_cast<ptrdiff_t>(r) * out_.escape_stride + k;
            for (uint32_t i = 0; i < run; ++i)
                row[i] = ends_known_ ? escape_value_from(fraction[i], counts[i]) : escape_value(xs[i], ys[i], counts[i]);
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

    // The same from the fraction the span found.
    float escape_value_from(double fraction, uint32_t n) const {
        if (n >= max_iter_) return static_cast<float>(n);
        return static_cast<float>(static_cast<double>(n) + fraction);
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
