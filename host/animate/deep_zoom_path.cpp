/*
 * Works out one frame of a deep zoom in MPFR and returns its bounds as decimal text. decimal_frame
 * turns settings into a centre and extents, digits_for sets the working precision from the two end
 * frames, and deep_zoom_bounds puts both axes through the same interpolation and joins the edges.
 * No state is kept between calls, so the order in which frames are asked for does not matter.
 */
#include "animate/deep_zoom_path.h"

#include <mpfr.h>

#include <algorithm>
#include <initializer_list>

#include "settings/decimal_mpfr.h"
#include "settings/decimal_text.h"
#include "settings/value_text.h"

namespace tavrin::host {

namespace {

// Owns one mpfr_t from init to clear. Copying is deleted because two owners would clear the same
// limbs twice.
class Number {
public:
    explicit Number(mpfr_prec_t bits) { mpfr_init2(x_, bits); }
    Number(const std::string& d, mpfr_prec_t bits) : Number(bits) { mpfr_set_str(x_, d.c_str(), 10, MPFR_RNDN); }
    ~Number() { mpfr_clear(x_); }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    mpfr_ptr operator*() { return x_; }

private:
    mpfr_t x_;
};

// The digits that place the deepest frame's pixels: from the largest
// centre's leading digit to well below the smallest extent's.
size_t digits_for(const DecimalFrame& a, const DecimalFrame& b) {
    long top = 0, low = 0;
    // The top starts at 0, so small centres never lower it; zero centres are skipped, having no
    // leading digit.
    for (const std::string* c : {&a.center_x, &a.center_y, &b.center_x, &b.center_y})
        if (!decimal_is_zero(*c)) top = std::max(top, decimal_magnitude(*c));
    low = std::min({decimal_magnitude(a.width), decimal_magnitude(a.height), decimal_magnitude(b.width),
                    decimal_magnitude(b.height)});
    // A top of 0 and a smallest extent of magnitude -30 give 54 digits, which deep_zoom_bounds
    // turns into 54 * 34 / 10 + 64 = 247 bits.
    return static_cast<size_t>(std::clamp<long>(top - low + 24, 24, static_cast<long>(kMaxDecimalChars) - 16));
}

}  // namespace

DecimalFrame decimal_frame(const RenderSettings& s) {
    if (!s.deep) {
        const View& v = s.view;
        return DecimalFrame{number_text(v.center_x()), number_text(v.center_y()), number_text(v.width()),
                            number_text(v.height())};
    }
    const DeepView& v = s.deep_view;
    if (v.has_bounds())
        return DecimalFrame{decimal_midpoint(v.x_min, v.x_max), decimal_midpoint(v.y_min, v.y_max),
                            decimal_difference(v.x_max, v.x_min), decimal_difference(v.y_max, v.y_min)};
    // Square pixels: the height is the width times height / width in pixels.
    const std::string ratio = decimal_quotient(std::to_string(s.height), std::to_string(s.width));
    // A width of 4e-30 at 1920x1080 gives a height of 2.25e-30. 256 bits hold about 77 digits,
    // well beyond the 40 kept.
    Number w(v.width, 256), r(ratio, 256), h(256);
    mpfr_mul(*h, *w, *r, MPFR_RNDN);
    return DecimalFrame{v.center_x, v.center_y, v.width, decimal_of(*h, 40)};
}

bool same_frame(const DecimalFrame& a, const DecimalFrame& b) {
    return decimal_compare(a.center_x, b.center_x) == 0 && decimal_compare(a.center_y, b.center_y) == 0 &&
           decimal_compare(a.width, b.width) == 0 && decimal_compare(a.height, b.height) == 0;
}

std::string deep_zoom_bounds(const DecimalFrame& first, const DecimalFrame& last, int frame, int frames, bool ease) {
    const size_t digits = digits_for(first, last);
    // 3.4 bits per digit is just above log2(10), about 3.32; the 64 more absorb rounding.
    const auto bits = static_cast<mpfr_prec_t>(digits * 34 / 10 + 64);
    // Needs `frames` of at least 2, or the divisor is 0.
    const double t = static_cast<double>(frame) / static_cast<double>(frames - 1);
    const double u = ease ? t * t * (3.0 - 2.0 * t) : t;
    std::string bounds[4];
    const auto axis = [&](const std::string& c0t, const std::string& w0t, const std::string& c1t,
                          const std::string& w1t, std::string& low, std::string& high) {
        Number c0(c0t, bits), w0(w0t, bits), c1(c1t, bits), w1(w1t, bits);
        Number log_r(bits), share(bits), grown(bits), c(bits), e(bits), half(bits), edge(bits);
        mpfr_div(*log_r, *w1, *w0, MPFR_RNDN);
        mpfr_log(*log_r, *log_r, MPFR_RNDN);
        // (r^u - 1) / (r - 1), by expm1 so that r near 1 keeps its digits.
        mpfr_mul_d(*grown, *log_r, u, MPFR_RNDN);
        // Equal extents make both expm1 terms 0, and 0 / 0 would be NaN; such a pan takes u itself
        // as its share.
        if (mpfr_zero_p(*log_r)) {
            mpfr_set_d(*share, u, MPFR_RNDN);
        } else {
            Number whole(bits);
            mpfr_expm1(*share, *grown, MPFR_RNDN);
            mpfr_expm1(*whole, *log_r, MPFR_RNDN);
            mpfr_div(*share, *share, *whole, MPFR_RNDN);
        }
        // Extents 4 to 1 and centres 0 to 3 at u = 0.5: the share is 0.5 / 0.75 = 2/3, so the
        // centre is 2, the extent 2, and the edges 1 and 3.
        mpfr_sub(*c, *c1, *c0, MPFR_RNDN);
        mpfr_mul(*c, *c, *share, MPFR_RNDN);
        mpfr_add(*c, *c, *c0, MPFR_RNDN);
        mpfr_exp(*e, *grown, MPFR_RNDN);
        mpfr_mul(*e, *e, *w0, MPFR_RNDN);
        mpfr_div_ui(*half, *e, 2, MPFR_RNDN);
        mpfr_sub(*edge, *c, *half, MPFR_RNDN);
        low = decimal_of(*edge, digits);
        mpfr_add(*edge, *c, *half, MPFR_RNDN);
        high = decimal_of(*edge, digits);
    };
    // The slots interleave so that the join below reads x low, y low, x high, y high.
    axis(first.center_x, first.width, last.center_x, last.width, bounds[0], bounds[2]);
    axis(first.center_y, first.height, last.center_y, last.height, bounds[1], bounds[3]);
    return bounds[0] + "," + bounds[1] + "," + bounds[2] + "," + bounds[3];
}

}  // namespace tavrin::host
