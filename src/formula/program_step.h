// One step z <- F(z, c) of a compiled formula, on lanes of pixels: the
// step the kernels' lane iterators run for formula fractals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "formula/formula_internal.h"
#include "formula/formula_program.h"
#include "kernels/broadcast.h"
#include "kernels/simd/lane_sets.h"

// The step's pieces are inlined into the one loop of each instruction set's
// unit, so the accumulators and z stay in registers there, and no piece
// built for one set is a symbol another set's units could share.
#define TAVRIN_INLINE __attribute__((always_inline))

namespace tavrin::formula_detail {

template <class T>
struct LaneComplex {
    T re, im;
};

// Lane i of a vector of doubles; a double is its own only lane.
template <class T>
inline constexpr int kLanes = sizeof(T) / sizeof(double);

template <class T>
TAVRIN_INLINE inline double lane(const T& v, int i) {
    if constexpr (kLanes<T> == 1) return v;
    else return v[i];
}

template <class T>
TAVRIN_INLINE inline void set_lane(T& v, int i, double x) {
    if constexpr (kLanes<T> == 1) v = x;
    else v[i] = x;
}

// Room for the rows of the widest lanes: 4 chains of 8 doubles.
inline constexpr int kMaxChains = 4;
inline constexpr size_t kRowBytes = size_t{kRowCount} * kMaxChains * 64;

// f(0), f(1) ... f(C - 1): every index a constant, so the arrays indexed
// by it stay in registers.
template <int C, class F>
TAVRIN_INLINE inline void each_chain(F&& f) {
    [&]<int... c>(std::integer_sequence<int, c...>) TAVRIN_INLINE {
        (f(c), ...);
    }(std::make_integer_sequence<int, C>{});
}

template <Op O, class Cx>
TAVRIN_INLINE inline Cx apply(const Cx& a, const Cx& b, uint32_t k) {
    if constexpr (O == Op::Add) return add(a, b);
    else if constexpr (O == Op::Subtract) return subtract(a, b);
    else if constexpr (O == Op::Multiply) return multiply(a, b);
    else if constexpr (O == Op::Divide) {
        Part<Cx> divisor;
        return divide(a, b, &divisor);
    } else if constexpr (O == Op::Square) return square(a);
    else if constexpr (O == Op::Cube) return cube(a);
    else return whole_power(a, k);
}

// The registers of one step of C chains: each instruction runs on all of
// them before the next is dispatched.
template <class T, int C>
class ChainStep {
    using Cx = LaneComplex<T>;

public:
    TAVRIN_INLINE ChainStep(const Program& p, void* rows, const T* zr, const T* zi,
                                             const T* cr, const T* ci)
        : p_(p), row_(static_cast<T(*)[C]>(rows)), zr_(zr), zi_(zi), cr_(cr), ci_(ci) {}

    TAVRIN_INLINE void run(T* zr_out, T* zi_out) {
        if (p_.reads_z_rows) each_chain<C>([&](int c) TAVRIN_INLINE { row_[kRowZr][c] = zr_[c], row_[kRowZi][c] = zi_[c]; });
        if (p_.reads_c_rows) each_chain<C>([&](int c) TAVRIN_INLINE { row_[kRowCr][c] = cr_[c], row_[kRowCi][c] = ci_[c]; });
        each_chain<C>([&](int c) TAVRIN_INLINE { acc_[c] = {T{}, T{}}; });

        for (int j = 0; j < p_.length; ++j) {
            const Instruction& in = p_.code[j];
            switch (in.key) {
#define TAVRIN_CASE(O, A, B) \
    case instruction_key(Op::O, Kind::A, Kind::B): each<Op::O, Kind::A, Kind::B>(in); break;
#define TAVRIN_CASES_FROM(O, A) \
    TAVRIN_CASE(O, A, Acc) TAVRIN_CASE(O, A, Z) TAVRIN_CASE(O, A, C) TAVRIN_CASE(O, A, Rows)
#define TAVRIN_BINARY_CASES(O) \
    TAVRIN_CASES_FROM(O, Acc) TAVRIN_CASES_FROM(O, Z) TAVRIN_CASES_FROM(O, C) TAVRIN_CASES_FROM(O, Rows)
#define TAVRIN_UNARY_CASES(O) \
    TAVRIN_CASE(O, Acc, Acc) TAVRIN_CASE(O, Z, Acc) TAVRIN_CASE(O, C, Acc) TAVRIN_CASE(O, Rows, Acc)
                TAVRIN_BINARY_CASES(Add)
                TAVRIN_BINARY_CASES(Subtract)
                TAVRIN_BINARY_CASES(Multiply)
                TAVRIN_BINARY_CASES(Divide)
                TAVRIN_UNARY_CASES(Square)
                TAVRIN_UNARY_CASES(Cube)
                TAVRIN_UNARY_CASES(WholePower)
#undef TAVRIN_UNARY_CASES
#undef TAVRIN_BINARY_CASES
#undef TAVRIN_CASES_FROM
#undef TAVRIN_CASE
                case instruction_key(Op::Power, Kind::Acc, Kind::Acc): power(in); break;
                case instruction_key(Op::Spill, Kind::Acc, Kind::Acc):
                    each_chain<C>([&](int c) TAVRIN_INLINE {
                        row_[in.a.re][c] = acc_[c].re;
                        row_[in.a.im][c] = acc_[c].im;
                    });
                    break;
                default: break;
            }
        }

        // The result is read before z changes: it may name z itself.
        Cx out[C];
        each_chain<C>([&](int c) TAVRIN_INLINE { out[c] = any(p_.result, c); });
        each_chain<C>([&](int c) TAVRIN_INLINE { zr_out[c] = out[c].re, zi_out[c] = out[c].im; });
    }

private:
    template <Kind K>
    TAVRIN_INLINE Cx get(const Operand& o, int c) const {
        if constexpr (K == Kind::Acc) return acc_[c];
        else if constexpr (K == Kind::Z) return {zr_[c], zi_[c]};
        else if constexpr (K == Kind::C) return {cr_[c], ci_[c]};
        else return {row_[o.re][c], row_[o.im][c]};
    }

    TAVRIN_INLINE Cx any(const Operand& o, int c) const {
        switch (o.kind) {
            case Kind::Acc: return get<Kind::Acc>(o, c);
            case Kind::Z: return get<Kind::Z>(o, c);
            case Kind::C: return get<Kind::C>(o, c);
            case Kind::Rows: break;
        }
        return get<Kind::Rows>(o, c);
    }

    template <Op O, Kind A, Kind B>
    TAVRIN_INLINE void each(const Instruction& in) {
        Cx next[C];
        each_chain<C>([&](int c) TAVRIN_INLINE { next[c] = apply<O>(get<A>(in.a, c), get<B>(in.b, c), in.k); });
        each_chain<C>([&](int c) TAVRIN_INLINE { acc_[c] = next[c]; });
    }

    // pow, atan2, cos and sin, lane by lane, so every lane gets the scalar
    // functions' bits.
    TAVRIN_INLINE void power(const Instruction& in) {
        Cx a[C], b[C];
        each_chain<C>([&](int c) TAVRIN_INLINE { a[c] = any(in.a, c), b[c] = any(in.b, c); });
        for (int c = 0; c < C; ++c) {
            for (int i = 0; i < kLanes<T>; ++i) {
                const complex_value v = raise({lane(a[c].re, i), lane(a[c].im, i)}, lane(b[c].re, i));
                set_lane(a[c].re, i, v.re);
                set_lane(a[c].im, i, v.im);
            }
        }
        each_chain<C>([&](int c) TAVRIN_INLINE { acc_[c] = a[c]; });
    }

    const Program& p_;
    T (*const row_)[C];
    const T *zr_, *zi_, *cr_, *ci_;
    Cx acc_[C];
};

struct ProgramStep {
    // Chains run side by side on the lanes: with more, the accumulators,
    // z and the counts no longer fit in the registers.
    static constexpr int kChains = 2;

    const Program* program;
    void* rows;  // kRowBytes, 64-byte aligned, kept for the whole block

    // Fills the rows that hold the same values at every step, laid out for
    // C chains of T.
    template <class T, int C>
    TAVRIN_INLINE void prepare_chains() const {
        static_assert(C <= kMaxChains && sizeof(T) <= 64);
        auto* const row = static_cast<T(*)[C]>(rows);
        for (int c = 0; c < C; ++c) {
            row[kRowZero][c] = T{};
            row[kRowOne][c] = broadcast<T>(1.0);
            for (int k = 0; k < program->constant_count; ++k) row[kRowConstants + k][c] = broadcast<T>(program->constants[k]);
        }
    }

    // One step of C chains at once, after prepare_chains<T, C>. T is a
    // vector of doubles (or a double).
    template <class T, int C>
    TAVRIN_INLINE void step_chains(T* zr, T* zi, const T* cr, const T* ci) const {
        ChainStep<T, C>(*program, rows, zr, zi, cr, ci).run(zr, zi);
    }

    // One chain: what the plain span iterator calls, pixel by pixel.
    template <class T>
    TAVRIN_INLINE void operator()(T& zr, T& zi, const T& /*a*/, const T& /*b*/, const T& cr, const T& ci) const {
        prepare_chains<T, 1>();
        step_chains<T, 1>(&zr, &zi, &cr, &ci);
    }
};

}  // namespace tavrin::formula_detail

// Each instruction set's lane units build the compiled formulas' iterators
// as specialisations of their span().
#define TAVRIN_PROGRAM_SPANS(set)                                                                  \
    namespace tavrin::simd::set {                                                                  \
    template <>                                                                                    \
    SpanFn<formula_detail::ProgramStep> span<Parameter::Pixel, formula_detail::ProgramStep>();     \
    template <>                                                                                    \
    SpanFn<formula_detail::ProgramStep> span<Parameter::Fixed, formula_detail::ProgramStep>();     \
    }
TAVRIN_PROGRAM_SPANS(sse2)
TAVRIN_PROGRAM_SPANS(avx2)
TAVRIN_PROGRAM_SPANS(avx512)
#undef TAVRIN_PROGRAM_SPANS

#undef TAVRIN_INLINE
