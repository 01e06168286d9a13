// An independent reference for the deep engine: every pixel iterated in
// MPFR at a precision well past the pixel spacing, and the places the tests
// look at, found by Newton's method in MPFR. Shares no code with the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::deep_test {

struct BruteView {
    bool julia = false;
    int power = 2;
    std::string center_re, center_im, width;  // height: width * H / W
    std::string c_re = "0", c_im = "0";
    int64_t w = 0, h = 0;
    uint32_t max_iter = 0;
};

// Counts of every pixel, rows top down, on `threads` threads.
std::vector<uint32_t> brute_force_counts(const BruteView& v, int threads);

// A Misiurewicz point of z^power + c: Newton's method on
// z_{k+1}(c) - z_k(c) = 0 (z_0 = 0) from (re, im), to `digits` decimals.
struct PointText {
    std::string re, im;
};
PointText misiurewicz_point(int power, int k, double re, double im, int digits);

// The repelling fixed point z = z^power + c nearest (re, im), a point of
// the Julia set, to `digits` decimals.
PointText julia_fixed_point(int power, const std::string& c_re, const std::string& c_im, double re, double im,
                            int digits);

// The nucleus of period `period` of the minibrots that line up towards the
// Misiurewicz point `m` (whose cycle's multiplier is `multiplier`), walked
// up from the nucleus of period `first` found by Newton's method from
// (re, im): each next one is guessed from the geometric sequence of the two
// before and settled by Newton's method in MPFR.
PointText minibrot_nucleus(const PointText& m, int first, double re, double im, int period, int digits);

// a + b, as a decimal text of `digits` digits.
std::string sum_text(const std::string& a, const std::string& b, int digits);

}  // namespace tavrin::deep_test
