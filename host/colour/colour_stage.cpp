#include "colour/colour_stage.h"

#include <cmath>

namespace tavrin::host {

namespace {

// The gradient at q in [0, 1): stops wrap from the last back to the first
// (one turn later) for Wrap; Mirror is folded before it comes here and
// stays between the first and the last stop.
uint32_t gradient_at(const Palette& p, double q) {
    const std::vector<GradientStop>& s = p.stops;
    const size_t k = s.size();
    if (k == 1) return s[0].rgb;
    size_t j = k;  // the last stop at or before q
    for (size_t i = 0; i < k; ++i)
        if (s[i].at <= q) j = i;
    double a0, a1;
    uint32_t c0, c1;
    if (p.repeat == GradientRepeat::Mirror) {
        if (j == k) return s[0].rgb;
        if (j == k - 1) return s[k - 1].rgb;
        a0 = s[j].at, a1 = s[j + 1].at, c0 = s[j].rgb, c1 = s[j + 1].rgb;
    } else if (j == k) {  // before the first stop: from the last, a turn earlier
        a0 = s[k - 1].at - 1.0, a1 = s[0].at, c0 = s[k - 1].rgb, c1 = s[0].rgb;
    } else if (j == k - 1) {
        a0 = s[k - 1].at, a1 = s[0].at + 1.0, c0 = s[k - 1].rgb, c1 = s[0].rgb;
    } else {
        a0 = s[j].at, a1 = s[j + 1].at, c0 = s[j].rgb, c1 = s[j + 1].rgb;
    }
    const double t = a1 > a0 ? (q - a0) / (a1 - a0) : 0.0;
    uint32_t rgb = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const double from = static_cast<double>((c0 >> shift) & 255), to = static_cast<double>((c1 >> shift) & 255);
        const double v = std::floor(from + (to - from) * t + 0.5);
        rgb |= static_cast<uint32_t>(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v) << shift;
    }
    return rgb;
}

}  // namespace

ColourStage::ColourStage(const Palette& palette, int bound)
    : table_(static_cast<size_t>(kSteps) * 3),
      inside_{static_cast<unsigned char>(palette.inside >> 16), static_cast<unsigned char>(palette.inside >> 8),
              static_cast<unsigned char>(palette.inside)},
      span_(palette.span),
      offset_(palette.offset),
      bound_(static_cast<uint32_t>(bound)),
      run_(palette.repeat == GradientRepeat::Mirror ? kSteps / 2 : kSteps) {
    for (int i = 0; i < kSteps; ++i) {
        double q = (i + 0.5) / kSteps;
        if (palette.repeat == GradientRepeat::Mirror) q = q < 0.5 ? 2.0 * q : 2.0 - 2.0 * q;
        const uint32_t rgb = palette.stops.empty() ? 0 : gradient_at(palette, q);
        table_[3 * i] = static_cast<unsigned char>(rgb >> 16);
        table_[3 * i + 1] = static_cast<unsigned char>(rgb >> 8);
        table_[3 * i + 2] = static_cast<unsigned char>(rgb);
    }
}

void ColourStage::equalise(const std::vector<uint64_t>& histogram) {
    uint64_t total = 0;
    for (size_t n = 0; n < histogram.size() && n < bound_; ++n) total += histogram[n];
    shares_.assign(static_cast<size_t>(bound_) + 1, 1.0);
    uint64_t below = 0;
    for (size_t n = 0; n < bound_; ++n) {
        shares_[n] = total ? static_cast<double>(below) / static_cast<double>(total) : 0.0;
        if (n < histogram.size()) below += histogram[n];
    }
}

int ColourStage::entry(uint32_t count, double value) const {
    if (!shares_.empty()) {
        const size_t n = count < bound_ ? count : bound_ - 1;
        double f = value - static_cast<double>(n);
        f = f > 1.0 ? 1.0 : f >= 0.0 ? f : 0.0;  // also not a number
        const double at = (shares_[n] + f * (shares_[n + 1] - shares_[n])) * run_;
        return at >= run_ ? run_ - 1 : static_cast<int>(at);
    }
    const double turns = (value + offset_) / span_;
    // Whole turns by a cast (std::floor is a call where the baseline has no
    // rounding instruction): exact below 2^52, where every double is whole
    // anyway and sits at the turn's start, as does not a number (which no
    // engine gives).
    if (!(std::fabs(turns) < 4503599627370496.0)) return 0;
    double whole = static_cast<double>(static_cast<int64_t>(turns));
    if (whole > turns) whole -= 1.0;
    // A value just below a whole turn can round its place up to the end.
    const double at = (turns - whole) * kSteps;
    return at >= kSteps ? kSteps - 1 : static_cast<int>(at);
}

uint32_t ColourStage::colour_of(uint32_t count, float value) const {
    const unsigned char* c = count >= bound_ ? inside_ : &table_[3 * static_cast<size_t>(entry(count, value))];
    return uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
}

void ColourStage::paint(const uint32_t* counts, const float* values, size_t n, unsigned char* red,
                        unsigned char* green, unsigned char* blue) const {
    for (size_t i = 0; i < n; ++i) {
        const double v = values ? static_cast<double>(values[i]) : static_cast<double>(counts[i]);
        const unsigned char* c =
            counts[i] >= bound_ ? inside_ : &table_[3 * static_cast<size_t>(entry(counts[i], v))];
        red[i] = c[0];
        green[i] = c[1];
        blue[i] = c[2];
    }
}

void ColourStage::paint_rgb(const uint32_t* counts, const float* values, size_t n, unsigned char* rgb) const {
    for (size_t i = 0; i < n; ++i) {
        const double v = values ? static_cast<double>(values[i]) : static_cast<double>(counts[i]);
        const unsigned char* c =
            counts[i] >= bound_ ? inside_ : &table_[3 * static_cast<size_t>(entry(counts[i], v))];
        rgb[3 * i] = c[0];
        rgb[3 * i + 1] = c[1];
        rgb[3 * i + 2] = c[2];
    }
}

}  // namespace tavrin::host
