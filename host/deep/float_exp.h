// Floats that keep their exponent in an integer of their own, for the
// differences of deep views: double's own exponent ends near 1e-308, these
// go as far as an int64 of binary digits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tavrin::deep {

// The exponent that zero carries: below every other, so it loses every sum.
constexpr int64_t kZeroExponent = INT64_MIN / 4;

// m * 2^e, with |m| in [0.5, 1) or m == 0 (e == kZeroExponent).
struct FloatExp {
    double m = 0.0;
    int64_t e = kZeroExponent;
};

// (re, im) * 2^e: one exponent for both parts, as a double complex keeps its
// error relative to the larger part; max(|re|, |im|) in [0.5, 1) or zero.
struct ComplexExp {
    double re = 0.0;
    double im = 0.0;
    int64_t e = kZeroExponent;
};

struct Complex {
    double re = 0.0;
    double im = 0.0;
};

namespace detail {

// 2^k for k from -1022 to 1023, exactly.
inline double power_of_two(int64_t k) {
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// x * 2^k, rounded once, for any k: zero below the subnormals, inf above.
inline double scaled(double x, int64_t k) {
    if (k >= -1022 && k <= 1023) return x * power_of_two(k);
    if (k < -2200) return 0.0 * x;
    if (k > 2200) return x * HUGE_VAL;
    return std::ldexp(x, static_cast<int>(k));
}

// The binary exponent k of |x| = f * 2^k, f in [0.5, 1), for finite x != 0.
inline int64_t exponent_of(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const auto biased = static_cast<int64_t>((bits >> 52) & 0x7ff);
    if (biased != 0) return biased - 1022;
    int k;
    std::frexp(x, &k);  // subnormal
    return k;
}

}  // namespace detail

inline FloatExp make_exp(double x, int64_t e = 0) {
    if (x == 0.0 || !std::isfinite(x)) return {x, x == 0.0 ? kZeroExponent : e};
    const int64_t k = detail::exponent_of(x);
    return {detail::scaled(x, -k), e + k};
}

inline ComplexExp make_exp(double re, double im, int64_t e) {
    const double big = std::fabs(re) > std::fabs(im) ? std::fabs(re) : std::fabs(im);
    if (big == 0.0) return {0.0, 0.0, kZeroExponent};
    if (!std::isfinite(big)) return {re, im, e};
    const int64_t k = detail::exponent_of(big);
    return {detail::scaled(re, -k), detail::scaled(im, -k), e + k};
}

inline ComplexExp make_exp(Complex z) { return make_exp(z.re, z.im, 0); }

inline double to_double(FloatExp x) { return detail::scaled(x.m, x.e); }
inline Complex to_double(const ComplexExp& z) {
    return {detail::scaled(z.re, z.e), detail::scaled(z.im, z.e)};
}

inline FloatExp operator*(FloatExp a, FloatExp b) { return make_exp(a.m * b.m, a.e + b.e); }
inline FloatExp operator/(FloatExp a, FloatExp b) { return make_exp(a.m / b.m, a.e - b.e); }

inline FloatExp operator+(FloatExp a, FloatExp b) {
    if (a.e < b.e) std::swap(a, b);
    return make_exp(a.m + detail::scaled(b.m, b.e - a.e), a.e);
}
inline FloatExp operator-(FloatExp a, FloatExp b) { return a + FloatExp{-b.m, b.e}; }

// Order of two magnitudes (neither negative).
inline bool operator<(FloatExp a, FloatExp b) {
    if (b.m == 0.0) return false;
    if (a.m == 0.0) return true;
    return a.e != b.e ? a.e < b.e : a.m < b.m;
}

inline FloatExp sqrt(FloatExp x) {
    if (x.m == 0.0) return x;
    // An even exponent halves exactly.
    const int64_t odd = x.e & 1;
    return make_exp(std::sqrt(x.m * (odd ? 2.0 : 1.0)), (x.e - odd) / 2);
}

inline ComplexExp operator+(const ComplexExp& a, const ComplexExp& b) {
    if (a.e >= b.e) {
        const int64_t d = b.e - a.e;
        return make_exp(a.re + detail::scaled(b.re, d), a.im + detail::scaled(b.im, d), a.e);
    }
    const int64_t d = a.e - b.e;
    return make_exp(b.re + detail::scaled(a.re, d), b.im + detail::scaled(a.im, d), b.e);
}

inline ComplexExp operator*(const ComplexExp& a, const ComplexExp& b) {
    return make_exp(a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re, a.e + b.e);
}

inline ComplexExp operator*(const ComplexExp& a, FloatExp s) {
    return make_exp(a.re * s.m, a.im * s.m, a.e + s.e);
}

// |z|^2, as a FloatExp.
inline FloatExp norm(const ComplexExp& z) { return make_exp(z.re * z.re + z.im * z.im, 2 * z.e); }
inline FloatExp magnitude(const ComplexExp& z) { return sqrt(norm(z)); }

inline Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator*(Complex a, Complex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline double norm(Complex z) { return z.re * z.re + z.im * z.im; }

}  // namespace tavrin::deep
