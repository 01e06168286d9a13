/*
 * Does arithmetic on numbers held as decimal text, so that digits beyond a double's reach survive.
 * decimal_form is the way in: it checks text and brings it to the plain form the other functions
 * read without checking again. Sums, quotients and comparisons load that form into MPFR at a
 * precision sized from the operands, and decimal_of turns results back into text. The zero test
 * and the magnitude work on the digits alone.
 */
#include "settings/decimal_text.h"

#include "settings/decimal_mpfr.h"

#include <mpfr.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tavrin::host {

namespace {

struct Parts {
    bool negative = false;
    std::string digits;  // every digit, point removed, leading zeros dropped ("" for zero)
    long exponent = 0;   // the value is digits * 10^exponent
};

// A decimal form's digits and scale.
Parts parts_of(const std::string& d) {
    // For "-1.50e3" the digits are "150" with two after the point, so the exponent is 3 - 2 = 1
    // and the value -150 * 10^1.
    Parts p;
    size_t i = 0;
    if (d[i] == '-') {
        p.negative = true;
        ++i;
    }
    long fraction = 0;
    bool after_point = false;
    for (; i < d.size() && d[i] != 'e'; ++i) {
        if (d[i] == '.') {
            after_point = true;
            continue;
        }
        // Counted even for a zero that is not stored: "0.05" keeps only "5", and its exponent must
        // still be -2.
        if (after_point) ++fraction;
        if (!p.digits.empty() || d[i] != '0') p.digits += d[i];
    }
    const long e = i < d.size() ? std::strtol(d.c_str() + i + 1, nullptr, 10) : 0;
    p.exponent = e - fraction;
    return p;
}

// Owns one MPFR variable. Copying is deleted because two owners would clear the same memory twice.
class Number {
public:
    explicit Number(mpfr_prec_t bits) { mpfr_init2(x_, bits); }
    Number(const std::string& d, mpfr_prec_t bits) : Number(bits) {
        mpfr_set_str(x_, d.c_str(), 10, MPFR_RNDN);
    }
    ~Number() { mpfr_clear(x_); }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    mpfr_ptr get() { return x_; }

private:
    mpfr_t x_;
};

// Bits that keep `digits` decimal digits with a margin.
mpfr_prec_t bits_for(size_t digits) { return static_cast<mpfr_prec_t>(digits * 34 / 10 + 64); }

// Digits that hold a + b or a - b exactly: from the higher leading digit
// down to the lower last digit.
size_t sum_digits(const std::string& a, const std::string& b) {
    const Parts pa = parts_of(a), pb = parts_of(b);
    const long top = std::max(pa.exponent + static_cast<long>(pa.digits.size()),
                              pb.exponent + static_cast<long>(pb.digits.size()));
    // A zero has no last digit, so it must not pull the low end down. For 1.5 and 0.001, top is 1
    // and low is -3; the 2 added leaves room for a carry.
    const long low = std::min(pa.digits.empty() ? top : pa.exponent, pb.digits.empty() ? top : pb.exponent);
    const long n = top - low + 2;
    // The upper bound limits the work when the exponents lie far apart, as with 1e900000 and 1;
    // past it the result is rounded.
    return static_cast<size_t>(std::clamp<long>(n, 17, 2 * static_cast<long>(kMaxDecimalChars)));
}

}  // namespace

std::string decimal_of(mpfr_srcptr x, size_t digits) {
    if (mpfr_zero_p(x)) return "0";
    mpfr_exp_t e = 0;
    char* raw = mpfr_get_str(nullptr, &e, 10, digits, x, MPFR_RNDN);
    std::string s = raw;
    mpfr_free_str(raw);
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    // The value is 0.s * 10^e.
    std::string out = negative ? "-" : "";
    const long n = static_cast<long>(s.size());
    // With s = "125", e = -2 gives 0.00125, e = 2 gives 12.5, e = 5 gives 12500 and e = 31 gives
    // 1.25e30.
    if (e >= -5 && e <= 30) {
        if (e <= 0) {
            out.append("0.").append(static_cast<size_t>(-e), '0').append(s);
        } else if (e >= n) {
            out.append(s).append(static_cast<size_t>(e - n), '0');
        } else {
            out.append(s, 0, static_cast<size_t>(e)).append(".").append(s, static_cast<size_t>(e));
        }
    } else {
        out.append(s, 0, 1);
        if (n > 1) out.append(".").append(s, 1);
        out.append("e").append(std::to_string(static_cast<long>(e) - 1));
    }
    return out;
}

// Rewrites "+007.50E+03" as "7.50e3" and ".5" as "0.5"; zeros ending the fraction stay.
std::optional<std::string> decimal_form(std::string_view t) {
    if (t.empty() || t.size() > kMaxDecimalChars) return std::nullopt;
    size_t i = 0;
    std::string out;
    if (t[i] == '-' || t[i] == '+') {
        if (t[i] == '-') out = "-";
        ++i;
    }
    std::string whole, fraction;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') whole += t[i++];
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') fraction += t[i++];
    }
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // For an empty or all-zero part the search returns npos; the min turns that into erasing
    // everything, and "0" is written instead.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    out += whole.empty() ? "0" : whole;
    if (!fraction.empty()) out += "." + fraction;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
        std::string exponent;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') exponent += t[i++];
        if (exponent.empty()) return std::nullopt;
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size()));
        // Nine digits fit a 32-bit long, with room for the digit counts added to the exponent
        // later.
        if (exponent.size() > 9) return std::nullopt;
        if (!exponent.empty()) out += (negative ? "e-" : "e") + exponent;
    }
    if (i != t.size()) return std::nullopt;
    return out;
}

double decimal_to_double(const std::string& d) { return std::strtod(d.c_str(), nullptr); }

// Looks at the digits, not at a double: 1e-400 is not zero here, though it would be as a double.
bool decimal_is_zero(const std::string& d) { return parts_of(d).digits.empty(); }

// The power of ten of the leading digit: 1234 gives 3 and 0.05 gives -2. Zero has no such digit,
// and "0" gives -1 just as 0.1 does.
long decimal_magnitude(const std::string& d) {
    const Parts p = parts_of(d);
    return p.exponent + static_cast<long>(p.digits.size()) - 1;
}

std::string decimal_difference(const std::string& a, const std::string& b) {
    const size_t digits = sum_digits(a, b);
    Number x(a, bits_for(digits) + 64), y(b, bits_for(digits) + 64), r(bits_for(digits) + 64);
    mpfr_sub(r.get(), x.get(), y.get(), MPFR_RNDN);
    return decimal_of(r.get(), digits);
}

std::string decimal_midpoint(const std::string& a, const std::string& b) {
    // Halving can add one digit: the midpoint of 1 and 2 is 1.5.
    const size_t digits = sum_digits(a, b) + 1;
    Number x(a, bits_for(digits) + 64), y(b, bits_for(digits) + 64), r(bits_for(digits) + 64);
    mpfr_add(r.get(), x.get(), y.get(), MPFR_RNDN);
    mpfr_div_2ui(r.get(), r.get(), 1, MPFR_RNDN);
    return decimal_of(r.get(), digits);
}

std::string decimal_quotient(const std::string& a, const std::string& b) {
    // A quotient such as 1/3 never ends, so it is cut to a fixed count of significant digits.
    constexpr size_t kDigits = 40;
    const mpfr_prec_t bits = bits_for(std::max({a.size(), b.size(), kDigits}));
    Number x(a, bits), y(b, bits), r(bits);
    mpfr_div(r.get(), x.get(), y.get(), MPFR_RNDN);
    return decimal_of(r.get(), kDigits);
}

int decimal_compare(const std::string& a, const std::string& b) {
    // A text's length is at least its digit count, so different values stay apart, while "1.50"
    // and "1.5" round to the same number.
    const mpfr_prec_t bits = bits_for(std::max(a.size(), b.size()));
    Number x(a, bits), y(b, bits);
    const int c = mpfr_cmp(x.get(), y.get());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace tavrin::host
