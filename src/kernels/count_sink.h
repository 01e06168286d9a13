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

// The count plane and the escape values of a scan, from the fractions its
// spans found.
class CountSink {
public:
    static constexpr bool kEnds = true;

    CountSink(const BlockView& v, const tavrin_count_planes* out) : max_iter_(v.max_iter), out_(*out) {}

    void take(uint32_t r, uint32_t k, const double* /*xs*/, const double* /*ys*/, const uint32_t* counts,
              const double* fraction, uint32_t run) {
        if (out_.counts != nullptr)
            std::memcpy(out_.counts + static_cast<ptrdiff_t>(r) * out_.counts_stride + k, counts,
                        run * sizeof(uint32_t));
        if (out_.escape_values != nullptr) {
            float* row = out_.escape_values + static_cast<ptrdiff_t>(r) * out_.escape_stride + k;
            for (uint32_t i = 0; i < run; ++i) row[i] = escape_value(fraction[i], counts[i]);
        }
    }

private:
    float escape_value(double fraction, uint32_t n) const {
        if (n >= max_iter_) return static_cast<float>(n);  // black: the count as it is
        return static_cast<float>(static_cast<double>(n) + fraction);
    }

    const uint32_t max_iter_;
    const tavrin_count_planes out_;
};

}  // namespace tavrin
