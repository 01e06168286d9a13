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

// The step's pieces are inlined into the steps of each instruction set's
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

// Room for the rows of the widest lanes: 2 chains of 8 doubles.
inline constexpr int kMaxChains = 2;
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

// z <- A(z, z) + c, A the square, the cube, a whole power or the product
// (Multiply): ((z^2)+c) and its kin, the commonest formulas, as a fixed
// step that runs as the built-in kernels' steps do, with no program to
// dispatch. The same operations in the same order as the program's, so
// the same bits.
template <Op A>
struct PowerPlusC {
    uint32_t k;  // WholePower's exponent

    template <class T>
    TAVRIN_INLINE void operator()(T& zr, T& zi, const T& /*a*/, const T& /*b*/, const T& cr, const T& ci) const {
        const LaneComplex<T> z{zr, zi};
        const LaneComplex<T> power = apply<A>(z, z, k);
        zr = power.re + cr;
        zi = power.im + ci;
    }
};

// The registers of `count` steps of C chains: each instruction runs on all
// of them before the next. Every instruction's code ends in a jump of its
// own to the next one's, so a program's jumps each have one target and the
// step costs a taken branch per instruction, not a loop and a table per
// instruction.
template <class T, int C>
class ChainStep {
    using Cx = LaneComplex<T>;

public:
    // count >= 1 steps of z <- F(z, c), `p` without a prologue (entry 0:
    // an entry into the step from elsewhere costs every set with 16
    // registers its allocation); before each, look(z) sees the
    // chains' z. A copy of the look does the work, loaded with
    // look.begin() and stored with look.end(): this function's own state
    // stays in registers. Out of line: the jumps' table is a static of
    // this function.
    template <class Look>
    __attribute__((noinline)) static void run(const Program& p, void* rows, int count, T* zr, T* zi,
                                              const T* cr, const T* ci, const Look& caller) {
        ChainStep s(rows, zr, zi, cr, ci);
        Look look = caller;
        look.begin();
#define TAVRIN_L(O, A, B) &&O##_##A##_##B
#define TAVRIN_FROM(O, A) TAVRIN_L(O, A, Acc), TAVRIN_L(O, A, Z), TAVRIN_L(O, A, C), TAVRIN_L(O, A, Rows)
#define TAVRIN_SKIP4 &&skip, &&skip, &&skip, &&skip
#define TAVRIN_BINARY_ROW(O) \
    TAVRIN_FROM(O, Acc), TAVRIN_FROM(O, Z), TAVRIN_FROM(O, C), TAVRIN_FROM(O, Rows), TAVRIN_FROM(O, Held)
#define TAVRIN_UNARY_ROW(O)                                                                                  \
    TAVRIN_L(O, Acc, Acc), &&skip, &&skip, &&skip, TAVRIN_L(O, Z, Acc), &&skip, &&skip, &&skip,             \
        TAVRIN_L(O, C, Acc), &&skip, &&skip, &&skip, TAVRIN_L(O, Rows, Acc), &&skip, &&skip, &&skip, TAVRIN_SKIP4
#define TAVRIN_ONE_ROW(label) \
    &&label, &&skip, &&skip, &&skip, TAVRIN_SKIP4, TAVRIN_SKIP4, TAVRIN_SKIP4, TAVRIN_SKIP4
        // Indexed by instruction_key: Op by Op, 20 pairs of kinds each.
        static const void* const kJumps[kKeyCount] = {
            TAVRIN_BINARY_ROW(Add), TAVRIN_BINARY_ROW(Subtract), TAVRIN_BINARY_ROW(Multiply), TAVRIN_BINARY_ROW(Divide),
            TAVRIN_UNARY_ROW(Square), TAVRIN_UNARY_ROW(Cube), TAVRIN_UNARY_ROW(WholePower),
            TAVRIN_ONE_ROW(power),
            &&skip, &&skip, &&skip, &&skip, TAVRIN_SKIP4, TAVRIN_SKIP4, &&spill, &&skip, &&skip, &&skip, &&hold, &&skip, &&skip, &&skip,
            TAVRIN_UNARY_ROW(End), TAVRIN_ONE_ROW(start)};
#undef TAVRIN_ONE_ROW
#undef TAVRIN_UNARY_ROW
#undef TAVRIN_BINARY_ROW
#undef TAVRIN_SKIP4
#undef TAVRIN_FROM
#undef TAVRIN_L

        const Instruction* in;
#define TAVRIN_NEXT goto* kJumps[(++in)->key]
        // c stays for the whole call: its rows are filled once. A step
        // starts at its first instruction, or first fills the rows of z.
        const void* const first = kJumps[p.code[0].key];
        const void* const entry = p.reads_z_rows ? &&fill_z : first;
        if (p.reads_c_rows) s.fill_c_rows();
    step:
        look(s.z_);
        s.square_parts();
        in = p.code;
        goto* entry;
    fill_z:
        s.fill_z_rows();
        goto* first;
    start:  // a prologue runs as a program of its own
        TAVRIN_NEXT;

#define TAVRIN_CASE(O, A, B) \
    O##_##A##_##B : s.template each<Op::O, Kind::A, Kind::B>(*in); TAVRIN_NEXT;
#define TAVRIN_CASES_FROM(O, A) \
    TAVRIN_CASE(O, A, Acc) TAVRIN_CASE(O, A, Z) TAVRIN_CASE(O, A, C) TAVRIN_CASE(O, A, Rows)
#define TAVRIN_BINARY_CASES(O)                                                                     \
    TAVRIN_CASES_FROM(O, Acc) TAVRIN_CASES_FROM(O, Z) TAVRIN_CASES_FROM(O, C) TAVRIN_CASES_FROM(O, Rows) \
    TAVRIN_CASES_FROM(O, Held)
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
    power:
        s.raise_lanes(*in);
        TAVRIN_NEXT;
    spill:
        each_chain<C>([&](int c) TAVRIN_INLINE {
            s.row_[in->a.re][c] = s.acc_[c].re;
            s.row_[in->a.im][c] = s.acc_[c].im;
        });
        TAVRIN_NEXT;
    hold:
        each_chain<C>([&](int c) TAVRIN_INLINE { s.held_[c] = s.acc_[c]; });
        TAVRIN_NEXT;
    skip:  // no key the compiler writes
        TAVRIN_NEXT;
#undef TAVRIN_NEXT
    // The end mark holds the result, read before z changes: it may name z
    // itself.
#define TAVRIN_END(A)                                                                      \
    End_##A##_Acc : {                                                                      \
        Cx out[C];                                                                         \
        each_chain<C>([&](int c) TAVRIN_INLINE { out[c] = s.template get<Kind::A>(in->a, c); }); \
        each_chain<C>([&](int c) TAVRIN_INLINE { s.z_[c] = out[c]; });                    \
        if (--count > 0) goto step;                                                        \
        goto done;                                                                         \
    }
        TAVRIN_END(Acc)
        TAVRIN_END(Z)
        TAVRIN_END(C)
        TAVRIN_END(Rows)
#undef TAVRIN_END
    done:
        each_chain<C>([&](int c) TAVRIN_INLINE { zr[c] = s.z_[c].re, zi[c] = s.z_[c].im; });
        look.end();
    }

private:
    TAVRIN_INLINE ChainStep(void* rows, const T* zr, const T* zi, const T* cr, const T* ci)
        : row_(static_cast<T(*)[C]>(rows)) {
        // Every value starts defined: the prologue's jumps reach code that
        // reads the accumulator, the held entry and the squares, though
        // never to read them.
        each_chain<C>([&](int c) TAVRIN_INLINE {
            z_[c] = {zr[c], zi[c]}, c_[c] = {cr[c], ci[c]}, acc_[c] = held_[c] = sq_[c] = {T{}, T{}};
        });
    }

    TAVRIN_INLINE void fill_z_rows() {
        each_chain<C>([&](int c) TAVRIN_INLINE { row_[kRowZr][c] = z_[c].re, row_[kRowZi][c] = z_[c].im; });
    }

    TAVRIN_INLINE void fill_c_rows() {
        each_chain<C>([&](int c) TAVRIN_INLINE { row_[kRowCr][c] = c_[c].re, row_[kRowCi][c] = c_[c].im; });
    }

    template <Kind K>
    TAVRIN_INLINE Cx get(const Operand& o, int c) const {
        if constexpr (K == Kind::Acc) return acc_[c];
        else if constexpr (K == Kind::Z) return z_[c];
        else if constexpr (K == Kind::C) return c_[c];
        else if constexpr (K == Kind::Held) return held_[c];
        else return {row_[o.re][c], row_[o.im][c]};
    }

    TAVRIN_INLINE Cx any(const Operand& o, int c) const {
        switch (o.kind) {
            case Kind::Acc: return get<Kind::Acc>(o, c);
            case Kind::Z: return get<Kind::Z>(o, c);
            case Kind::C: return get<Kind::C>(o, c);
            case Kind::Held: return get<Kind::Held>(o, c);
            case Kind::Rows: break;
        }
        return get<Kind::Rows>(o, c);
    }

    template <Op O, Kind A, Kind B>
    TAVRIN_INLINE void each(const Instruction& in) {
        Cx next[C];
        each_chain<C>([&](int c) TAVRIN_INLINE {
            // The powers of z start from z's squared parts, which the look
            // has just formed: the same products, so the same bits.
            const Cx& z = z_[c];
            const Cx& sq = sq_[c];
            if constexpr (A == Kind::Z && (O == Op::Square || (O == Op::Multiply && B == Kind::Z))) {
                next[c] = {sq.re - sq.im, O == Op::Square ? (z.re + z.re) * z.im : z.im * z.re + z.re * z.im};
            } else if constexpr (A == Kind::Z && O == Op::Cube) {
                const T u = 3.0 * z.re;
                next[c] = {sq.re * z.re - (u * z.im) * z.im, (u * z.re) * z.im - sq.im * z.im};
            } else {
                next[c] = apply<O>(get<A>(in.a, c), get<B>(in.b, c), in.k);
            }
        });
        each_chain<C>([&](int c) TAVRIN_INLINE { acc_[c] = next[c]; });
    }

    // z's parts squared, {re * re, im * im}, before each step.
    TAVRIN_INLINE void square_parts() {
        each_chain<C>([&](int c) TAVRIN_INLINE { sq_[c] = {z_[c].re * z_[c].re, z_[c].im * z_[c].im}; });
    }

    // pow, atan2, cos and sin, lane by lane, so every lane gets the scalar
    // functions' bits.
    TAVRIN_INLINE void raise_lanes(const Instruction& in) {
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

    T (*const row_)[C];
    Cx z_[C], c_[C], acc_[C], held_[C], sq_[C];
};

// What a caller that only steps gives as the look. Each unit has its own,
// so no unit's out-of-line steps, built with its flags, stand for another's.
namespace {
struct NoLook {
    TAVRIN_INLINE void begin() const {}
    template <class Cx>
    TAVRIN_INLINE void operator()(const Cx*) const {}
    TAVRIN_INLINE void end() const {}
};
}  // namespace

struct ProgramStep {
    // Chains run side by side on the lanes: with more, the accumulators,
    // z and the counts no longer fit in the registers.
    static constexpr int kChains = 2;
    static_assert(kChains <= kMaxChains);

    const Program* program;  // its step, with no prologue
    void* rows;  // kRowBytes, 64-byte aligned, kept for the whole block
    // The prologue as a program whose step leaves z as it is, or null.
    const Program* prologue = nullptr;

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

    // `count` steps of C chains at once, after prepare_chains<T, C>, with
    // look(z) before each. T is a vector of doubles (or a double).
    template <class T, int C, class Look>
    TAVRIN_INLINE void step_chains(int count, T* zr, T* zi, const T* cr, const T* ci, const Look& look) const {
        ChainStep<T, C>::run(*program, rows, count, zr, zi, cr, ci, look);
    }

    // The prologue's results for C chains of c, before step_chains<T, C>
    // with that c.
    template <class T, int C>
    TAVRIN_INLINE void run_prologue(T* zr, T* zi, const T* cr, const T* ci) const {
        ChainStep<T, C>::run(*prologue, rows, 1, zr, zi, cr, ci, NoLook{});
    }

    // One chain: what the plain span iterator calls, pixel by pixel.
    template <class T>
    TAVRIN_INLINE void operator()(T& zr, T& zi, const T& /*a*/, const T& /*b*/, const T& cr, const T& ci) const {
        prepare_chains<T, 1>();
        if (prologue) run_prologue<T, 1>(&zr, &zi, &cr, &ci);
        step_chains<T, 1>(1, &zr, &zi, &cr, &ci, NoLook{});
    }
};

// z <- A(z, z) + R, R a part without z that a program computes from c:
// ((z^2)+(c*c)), ((z^3)+0.25). R is the same at every step of a pixel, so
// the lanes compute it when a pixel arrives and then step as PowerPlusC
// does with R for c: the program's operations, so its bits.
template <Op A>
struct PowerPlusAddend {
    uint32_t k;               // WholePower's exponent
    const Program* addend;    // its step's result is R
    void* rows;               // kRowBytes, 64-byte aligned, for the addend's program

    // One point: what the plain span iterator calls, pixel by pixel.
    template <class T>
    TAVRIN_INLINE void operator()(T& zr, T& zi, const T& a, const T& b, const T& cr, const T& ci) const {
        const ProgramStep add{addend, rows};
        T r_re{}, r_im{};
        add.prepare_chains<T, 1>();
        add.step_chains<T, 1>(1, &r_re, &r_im, &cr, &ci, NoLook{});
        PowerPlusC<A>{k}(zr, zi, a, b, r_re, r_im);
    }
};

// For the steps of the same pixels' orbits, over and over (the escape
// values' extra steps): R computed once, in place of c, and the fixed step.
template <Op A, class T>
TAVRIN_INLINE inline PowerPlusC<A> steps_for(const PowerPlusAddend<A>& step, T& cr, T& ci) {
    const ProgramStep add{step.addend, step.rows};
    T r_re{}, r_im{};
    add.prepare_chains<T, 1>();
    add.step_chains<T, 1>(1, &r_re, &r_im, &cr, &ci, NoLook{});
    cr = r_re;
    ci = r_im;
    return PowerPlusC<A>{step.k};
}

}  // namespace tavrin::formula_detail

// Each instruction set's lane units build the compiled formulas' iterators
// as specialisations of their span().
#define TAVRIN_PROGRAM_SPANS(set)                                                                  \
    namespace tavrin::simd::set {                                                                  \
    template <>                                                                                    \
    SpanFn<formula_detail::ProgramStep> span<Parameter::Pixel, formula_detail::ProgramStep>();     \
    template <>                                                                                    \
    SpanFn<formula_detail::ProgramStep> span<Parameter::Fixed, formula_detail::ProgramStep>();     \
    template <>                                                                                    \
    EndSpanFn<formula_detail::ProgramStep> span_ends<Parameter::Pixel, formula_detail::ProgramStep>(); \
    template <>                                                                                    \
    EndSpanFn<formula_detail::ProgramStep> span_ends<Parameter::Fixed, formula_detail::ProgramStep>(); \
    TAVRIN_POWER_PLUS_ADDEND_SPAN(Pixel, Square) TAVRIN_POWER_PLUS_ADDEND_SPAN(Fixed, Square)      \
    TAVRIN_POWER_PLUS_ADDEND_SPAN(Pixel, Cube) TAVRIN_POWER_PLUS_ADDEND_SPAN(Fixed, Cube)          \
    TAVRIN_POWER_PLUS_ADDEND_SPAN(Pixel, WholePower) TAVRIN_POWER_PLUS_ADDEND_SPAN(Fixed, WholePower) \
    TAVRIN_POWER_PLUS_ADDEND_SPAN(Pixel, Multiply) TAVRIN_POWER_PLUS_ADDEND_SPAN(Fixed, Multiply)  \
    }
#define TAVRIN_POWER_PLUS_ADDEND_SPAN(P, A)                                                      \
    template <>                                                                                  \
    SpanFn<formula_detail::PowerPlusAddend<formula_detail::Op::A>>                               \
    span<Parameter::P, formula_detail::PowerPlusAddend<formula_detail::Op::A>>();                \
    template <>                                                                                  \
    EndSpanFn<formula_detail::PowerPlusAddend<formula_detail::Op::A>>                            \
    span_ends<Parameter::P, formula_detail::PowerPlusAddend<formula_detail::Op::A>>();
// The fixed steps' iterators, built in each set's lane unit.
#define TAVRIN_POWER_PLUS_C_SPANS(X)                                                                  \
    X(::tavrin::Parameter::Pixel, ::tavrin::formula_detail::PowerPlusC<::tavrin::formula_detail::Op::Square>)     \
    X(::tavrin::Parameter::Fixed, ::tavrin::formula_detail::PowerPlusC<::tavrin::formula_detail::Op::Square>)     \
    X(::tavrin::Parameter::Pixel, ::tavrin::formula_detail::PowerPlusC<::tavrin::formula_detail::Op::Cube>)       \
    X(::tavrin::Parameter::Fixed, ::tavrin::formula_detail::PowerPlusC<::tavrin::formula_detail::Op::Cube>)       \
    X(::tavrin::Parameter::Pixel, ::tavrin::formula_detail::PowerPlusC<::tavrin::formula_detail::Op::WholePower>) \
    X(::tavrin::Parameter::Fixed, ::tavrin::formula_detail::PowerPlusC<::tavrin::formula_detail::Op::WholePower>) \
    X(::tavrin::Parameter::Pixel, ::tavrin::formula_detail::PowerPlusC<::tavrin::formula_detail::Op::Multiply>)   \
    X(::tavrin::Parameter::Fixed, ::tavrin::formula_detail::PowerPlusC<::tavrin::formula_detail::Op::Multiply>)

TAVRIN_PROGRAM_SPANS(sse2)
TAVRIN_PROGRAM_SPANS(avx2)
TAVRIN_PROGRAM_SPANS(avx512)
#undef TAVRIN_PROGRAM_SPANS
#undef TAVRIN_POWER_PLUS_ADDEND_SPAN

#undef TAVRIN_INLINE
