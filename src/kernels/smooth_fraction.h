// The fraction a smooth escape value adds to a pixel's count (tavrin.h
// defines it), written once for a double and for a vector of doubles: the
// plain path and every lane set run the same text, one pixel per lane, so
// the values have the same bits everywhere.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "kernels/broadcast.h"
#include "kernels/lane_inline.h"

namespace tavrin {

namespace smooth_detail {

// bool for a double, a vector of 0 / -1 for a vector.
template <class T>
using Mask = decltype(T{} < T{});

template <class T>
inline constexpr bool kOne = std::is_same_v<T, double>;

template <class T>
TAVRIN_LANE_INLINE bool any(const Mask<T>& m) {
    if constexpr (kOne<T>) {
        return m;
    } else {
        // The mask's registers or-ed together, then one test.
#if defined(__SSE2__)
#if defined(__AVX512F__)
        constexpr size_t kReg = 64;
        using R = __m512i;
#elif defined(__AVX__)
        constexpr size_t kReg = 32;
        using R = __m256i;
#else
        constexpr size_t kReg = 16;
        using R = __m128i;
#endif
        if constexpr (sizeof(T) % kReg == 0) {
            R r, x;
            std::memcpy(&r, &m, kReg);
            for (size_t at = kReg; at < sizeof(T); at += kReg) {
                std::memcpy(&x, reinterpret_cast<const char*>(&m) + at, kReg);
                r = r | x;
            }
#if defined(__AVX512F__)
            return _mm512_test_epi64_mask(r, r) != 0;
#elif defined(__AVX__)
            return _mm256_testz_si256(r, r) == 0;
#else
            return _mm_movemask_epi8(_mm_cmpeq_epi32(r, _mm_setzero_si128())) != 0xffff;
#endif
        }
#endif
        bool some = false;
        for (size_t i = 0; i < sizeof(T) / sizeof(double); ++i) some |= m[i] != 0;
        return some;
    }
}

// Where a finite value's difference with itself is 0, an infinite or NaN
// one's is NaN.
template <class T>
TAVRIN_LANE_INLINE Mask<T> finite(const T& x) {
    return (x - x) == broadcast<T>(0.0);
}

// ln m = 2 atanh(s), |s| < 0.172: the odd series to s^17, for m in
// [0.5, 1) and its exponent e.
template <class T>
TAVRIN_LANE_INLINE T log2_of_parts(T m, T e) {
    const Mask<T> small = m < broadcast<T>(0.70710678118654752);
    m = small ? m * 2.0 : m;
    e = small ? e - 1.0 : e;
    const T s = (m - 1.0) / (m + 1.0);
    const T s2 = s * s;
    T t = broadcast<T>(1.0 / 17.0);
    for (int k = 15; k >= 1; k -= 2) t = t * s2 + 1.0 / static_cast<double>(k);
    return e + (2.0 * s * t) * 1.4426950408889634;  // 1 / ln 2
}

// Any positive finite x, through frexp.
TAVRIN_LANE_INLINE double log2_by_frexp(double x) {
    int e = 0;
    const double m = std::frexp(x, &e);
    return log2_of_parts(m, static_cast<double>(e));
}

}  // namespace smooth_detail

// log2 from + - * / alone, so the value has the same bits on every machine
// and library (a libm's log may round differently). Close to 1e-15
// relative, far finer than a float. x > 0 and finite, in every lane.
template <class T>
TAVRIN_LANE_INLINE T portable_log2_of(const T& x) {
    using namespace smooth_detail;
    // A normal number's exponent and mantissa from its bits, as frexp
    // gives them; the others through frexp, lane by lane.
    const Mask<T> not_subnormal = x >= broadcast<T>(2.2250738585072014e-308);
    const Mask<T> finite = x <= broadcast<T>(1.7976931348623157e308);
    const Mask<T> normal = not_subnormal & finite;
    if constexpr (kOne<T>) {
        if (!normal) return log2_by_frexp(x);
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const double e = static_cast<double>(static_cast<int64_t>(bits >> 52)) - 1022.0;
        bits = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1022} << 52);
        double m;
        std::memcpy(&m, &bits, sizeof m);
        return log2_of_parts(m, e);
    } else {
        using B = Mask<T>;
        B bits;
        std::memcpy(&bits, &x, sizeof bits);
        // The biased exponent as a double: below 2^11, so exact as the low
        // bits of 2^52's mantissa.
        B biased = (bits >> 52) | int64_t{0x4330000000000000};
        T e;
        std::memcpy(&e, &biased, sizeof e);
        e = (e - 4503599627370496.0) - 1022.0;
        bits = (bits & ((int64_t{1} << 52) - 1)) | (int64_t{1022} << 52);
        T m;
        std::memcpy(&m, &bits, sizeof m);
        T r = log2_of_parts(m, e);
        if (!any<T>(normal == 0)) return r;
        for (size_t i = 0; i < sizeof(T) / sizeof(double); ++i)
            if (normal[i] == 0) r[i] = log2_by_frexp(x[i]);
        return r;
    }
}

inline double portable_log2(double x) { return portable_log2_of(x); }

// Steps past the escape radius taken for the fraction, at most, and the
// square of the radius at which they stop early.
inline constexpr uint32_t kSmoothExtraSteps = 32;
inline constexpr double kSmoothFarSquared = 65536.0;

// Where the extra steps leave an orbit: m = |z'|^2, before = |z''|^2, j
// the steps kept, `has` where the escape point was finite.
template <class T>
struct SmoothEnd {
    T m, before, j;
    smooth_detail::Mask<T> has;
};

// The extra steps from the point z that failed the escape test (lane by
// lane). See tavrin.h.
template <class T, class Step>
TAVRIN_LANE_INLINE SmoothEnd<T> smooth_steps(const Step& step, T zr, T zi, const T& cr, const T& ci) {
    using namespace smooth_detail;
    const T one = broadcast<T>(1.0), four = broadcast<T>(4.0);
    T m = zr * zr + zi * zi;
    // An infinite or NaN orbit has no fraction.
    const Mask<T> has = (m >= four) & finite(m);
    m = has ? m : four;
    T before = m;                 // |z|^2 one extra step earlier
    T j = broadcast<T>(0.0);      // the extra steps kept
    Mask<T> going = has;
    // Lanes take the first few steps without a test: most orbits need as
    // many, and a loop that ends where the branch predictor expects costs
    // less than a step (a lane that is done keeps its values).
    constexpr uint32_t kUntested = kOne<T> ? 0 : 4;
    for (uint32_t s = 0; s < kSmoothExtraSteps && (s < kUntested || any<T>(going)); ++s) {
        const T a = zr * zr, b = zi * zi;
        step(zr, zi, a, b, cr, ci);
        const T next = zr * zr + zi * zi;
        // Keep the last finite point, and the last outside the unit disc
        // (whose log2 |z| is positive, as the rules need).
        const Mask<T> kept = going & finite(next) & (next > one);
        before = kept ? m : before;
        m = kept ? next : m;
        j = kept ? j + 1.0 : j;
        going = kept & (m < broadcast<T>(kSmoothFarSquared));
    }
    return {m, before, j, has};
}

// The fraction from where the extra steps ended, `degree` the step's
// degree for large z (0 when unknown: then estimated from the last extra
// step) and log2_degree its log2.
template <class T>
TAVRIN_LANE_INLINE T smooth_rules(const SmoothEnd<T>& e, double degree, double log2_degree) {
    using namespace smooth_detail;
    const T zero = broadcast<T>(0.0), one = broadcast<T>(1.0);
    const T j = e.j;
    const T lm = 0.5 * portable_log2_of(e.m);  // log2 |z|
    T f;
    if (degree >= 1.5) {
        // |z| grows as a power: the doubly logarithmic rule.
        f = (j + 1.0) - portable_log2_of(lm) / log2_degree;
    } else {
        const T lb = 0.5 * portable_log2_of(e.before);
        const T d = degree > 0.0 ? broadcast<T>(degree) : lm / lb;
        const Mask<T> power = d >= broadcast<T>(1.5);
        const T rule_power = (j + 1.0) - portable_log2_of(lm) / portable_log2_of(power ? d : broadcast<T>(2.0));
        // |z| grows by a factor per step: the singly logarithmic rule.
        const Mask<T> grows = lm > lb;
        const T rule_factor = (j + 1.0) - (lm - 1.0) / (grows ? lm - lb : one);
        f = power ? rule_power : grows ? rule_factor : zero;
        f = j == zero ? one : f;
    }
    // Clamped only far out (orbits that barely grow): a clamp near [0, 1)
    // would bring back the bands. f is close to [0, 1) where orbits grow
    // fast, and above it where they leave the disc slowly (next to the
    // boundary, where the count of radius 2 says little). A NaN is -1.
    const T most = broadcast<T>(static_cast<double>(kSmoothExtraSteps) + 1.0);
    f = f >= broadcast<T>(-1.0) ? (f < most ? f : most) : broadcast<T>(-1.0);
    return e.has ? f : zero;
}

// Both: the fraction for the point z that failed the escape test.
template <class T, class Step>
TAVRIN_LANE_INLINE T smooth_fraction(const Step& step, const T& zr, const T& zi, const T& cr, const T& ci,
                                     double degree, double log2_degree) {
    return smooth_rules(smooth_steps(step, zr, zi, cr, ci), degree, log2_degree);
}

}  // namespace tavrin
