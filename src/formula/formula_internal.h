// Pieces of the formula machinery that the preparation, the evaluator and
// any faster way of running a prepared formula share: the sizes, the number
// reader and the arithmetic of every operator, so that each is written once
// and every path gives the same bits.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/lane_inline.h"
#include "tavrin.h"
#include "tavrin_formula.h"

namespace tavrin::formula_detail {

inline constexpr size_t kFormBytes = sizeof(form);
inline constexpr size_t kLongestText = TAVRIN_FORMULA_MAX;  // leaves room for the two NULs
inline constexpr int32_t kStackDoubles = sizeof(stack) / sizeof(stack[0]);

// Whole exponents from here on are raised by the polar rule: repeated
// multiplication up to 2^32 - 1 would cost billions of products per step.
// Every power a request can name (up to 32767) stays below it.
inline constexpr uint32_t kPolarFrom = 32768;

inline constexpr double kHalfPi = 1.5707963267948966;

// Copies `text` (read up to its NUL, never more than TAVRIN_FORMULA_ROOM
// bytes) into `form` and rewrites it there into postfix form. A text longer
// than kLongestText is refused: the result is false and `form` is left as
// it was.
bool prepare_form(const char* text);

// The addresses of the calling thread's module state, looked up once per
// block rather than at every access: in a shared library each access to a
// thread-local variable is otherwise a call.
struct FormulaState {
    const char* text;  // form
    double* stack;
    int32_t* stackptr;
    double* xa;
    double* ya;
    double* da;
    double* v;
};

inline FormulaState formula_state() { return {form, stack, &stackptr, &xa, &ya, &da, &v}; }

// One evaluation of the prepared text, as perform_formula does it, on the
// state `s` (in evaluate.cpp).
complex_value evaluate(const FormulaState& s, const render_params* block, complex_value z, complex_value c);

inline bool is_number_char(unsigned char ch) { return tavrin_is_number_byte(ch) != 0; }

// Reads the run of digits and points that starts at text[at], digit by
// digit, never looking at text[end] or beyond. Returns the index just past
// the run. Every point restarts the fraction weights at 0.1.
inline size_t read_number(const char* text, size_t at, size_t end, double* value) {
    double sum = 0.0;
    double weight = 0.0;
    for (; at < end && is_number_char(static_cast<unsigned char>(text[at])); ++at) {
        const char ch = text[at];
        if (tavrin_decode(static_cast<unsigned char>(ch)) == TAVRIN_SYM_POINT) {
            weight = 0.1;
        } else if (weight == 0.0) {
            sum = sum * 10.0 + static_cast<double>(ch - '0');
        } else {
            sum = sum + weight * static_cast<double>(ch - '0');
            weight = weight * 0.1;
        }
    }
    *value = sum;
    return at;
}

// The arithmetic of the operators, written once for one complex value
// (complex_value) and for lanes of them (a pair of double vectors): the
// same expressions give every lane the bits of the scalar evaluation.
// Always inlined, as lanes instantiate them.
template <class Cx>
using Part = decltype(Cx::re);

template <class Cx>
TAVRIN_LANE_INLINE Cx add(const Cx& a, const Cx& b) { return {a.re + b.re, a.im + b.im}; }

template <class Cx>
TAVRIN_LANE_INLINE Cx subtract(const Cx& a, const Cx& b) { return {a.re - b.re, a.im - b.im}; }

template <class Cx>
TAVRIN_LANE_INLINE Cx multiply(const Cx& a, const Cx& b) {
    return {a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im};
}

// No test for a zero divisor: IEEE-754 gives the infinities and NaNs.
template <class Cx>
TAVRIN_LANE_INLINE Cx divide(const Cx& a, const Cx& b, Part<Cx>* divisor) {
    const Part<Cx> d = b.re * b.re + b.im * b.im;
    *divisor = d;
    return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

template <class Cx>
TAVRIN_LANE_INLINE Cx square(const Cx& t) { return {t.re * t.re - t.im * t.im, (t.re + t.re) * t.im}; }

template <class Cx>
TAVRIN_LANE_INLINE Cx cube(const Cx& t) {
    const Part<Cx> u = 3.0 * t.re;
    return {(t.re * t.re) * t.re - (u * t.im) * t.im, (u * t.re) * t.im - (t.im * t.im) * t.im};
}

template <class Cx>
TAVRIN_LANE_INLINE Cx fourth(const Cx& t) {
    return {(((t.re * t.re) * t.re) * t.re + ((t.im * t.im) * t.im) * t.im) -
                (((6.0 * t.re) * t.re) * t.im) * t.im,
            ((4.0 * t.re) * t.im) * (t.re * t.re - t.im * t.im)};
}

// True when e survives the round trip through an unsigned 32-bit integer
// (0, 1, ... 2^32 - 1; -0 counts as 0). The range is tested first, as the
// conversion of anything outside it has no defined result.
inline bool whole_exponent(double e, uint32_t* k) {
    if (!(e >= 0.0 && e <= 4294967295.0)) return false;
    const auto whole = static_cast<uint32_t>(e);
    *k = whole;
    return static_cast<double>(whole) == e;
}

// a^k for a whole k below kPolarFrom: closed forms up to 4, then one
// product by a per further power, starting from the fourth.
template <class Cx>
TAVRIN_LANE_INLINE Cx whole_power(const Cx& a, uint32_t k) {
    switch (k) {
        case 0: return {Part<Cx>{} + 1.0, Part<Cx>{}};
        case 1: return a;
        case 2: return square(a);
        case 3: return cube(a);
        default: break;
    }
    Cx p = fourth(a);
    for (uint32_t count = 4; count < k; ++count) {
        p = {a.re * p.re - a.im * p.im, a.re * p.im + p.re * a.im};
    }
    return p;
}

struct PolarPower {
    complex_value value;
    double modulus;  // |a|^e
    double angle;    // the argument of a
};

// a^e as |a|^e at e times the argument of a. A zero real part gives the
// angle +-pi/2 directly (a NaN imaginary part counts as negative), so atan2
// never sees a zero second argument.
inline PolarPower polar_power(complex_value a, double e) {
    const double m = std::pow(a.re * a.re + a.im * a.im, e / 2.0);
    const double theta = a.re != 0.0 ? std::atan2(a.im, a.re) : (a.im >= 0.0 ? kHalfPi : -kHalfPi);
    return {{m * std::cos(theta * e), m * std::sin(theta * e)}, m, theta};
}

// The power operator's rule for a^e, choosing between the whole and the
// polar rule as the evaluator does; compiled formulas call it lane by lane
// (it lives in a translation unit without any instruction-set flags).
complex_value raise(complex_value a, double e);

// Walks a prepared text as the evaluator reads it: sink.number(value) for
// every run of digits and points (read digit by digit), sink.act(ch) for
// every other character, the NUL that ends a closing number included. The
// walk never reads past `form`'s bytes.
template <class Sink>
inline void walk(const char* text, Sink& sink) {
    size_t i = 0;
    while (i < kFormBytes && text[i] != '\0') {
        auto ch = static_cast<unsigned char>(text[i]);
        if (is_number_char(ch)) {
            double value = 0.0;
            i = read_number(text, i, kFormBytes, &value);
            sink.number(value);
            if (i == kFormBytes) break;
            // The character that ends the number acts next. When that is the
            // closing NUL, the loop then looks at the byte after it, which
            // the preparation made a second NUL.
            ch = static_cast<unsigned char>(text[i]);
        }
        sink.act(ch);
        ++i;
    }
}

}  // namespace tavrin::formula_detail
