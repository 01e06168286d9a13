// One step z <- F(z, c) of a compiled formula, on lanes of pixels: the
// step the kernels' lane iterators run for formula fractals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formula_internal.h"
#include "formula_program.h"

namespace tavrin::formula_detail {

template <class T>
struct LaneComplex {
    T re, im;
};

// Lane i of a vector of doubles; a double is its own only lane.
template <class T>
inline constexpr int kLanes = sizeof(T) / sizeof(double);

template <class T>
inline double lane(const T& v, int i) {
    if constexpr (kLanes<T> == 1) return v;
    else return v[i];
}

template <class T>
inline void set_lane(T& v, int i, double x) {
    if constexpr (kLanes<T> == 1) v = x;
    else v[i] = x;
}

// Room for the spilled stack entries of the widest lanes: 4 chains of 8
// doubles.
inline constexpr int kMaxChains = 4;
inline constexpr size_t kSlotBytes = size_t{kMaxStackEntries} * kMaxChains * 2 * 64;

struct ProgramStep {
    const Program* program;
    void* slots;  // kSlotBytes, 64-byte aligned, kept for the whole block

    // One step of C chains at once, so each instruction is dispatched once
    // for all of them; the accumulator and the operands stay in registers.
    // T is a vector of doubles (or a double).
    template <class T, int C>
    void step_chains(T* zr, T* zi, const T* cr, const T* ci) const {
        using Cx = LaneComplex<T>;
        static_assert(C <= kMaxChains && sizeof(Cx) <= 2 * 64);
        const Program& p = *program;
        auto* const slot = static_cast<Cx(*)[C]>(slots);
        const T zero{};
        Cx acc[C];
        for (int c = 0; c < C; ++c) acc[c] = {zero, zero};

        auto fetch = [&](const Operand& o, Cx* out) {
            switch (o.from) {
                case From::Acc: for (int c = 0; c < C; ++c) out[c] = acc[c]; break;
                case From::Z: for (int c = 0; c < C; ++c) out[c] = {zr[c], zi[c]}; break;
                case From::C: for (int c = 0; c < C; ++c) out[c] = {cr[c], ci[c]}; break;
                case From::X: for (int c = 0; c < C; ++c) out[c] = {zr[c], zero}; break;
                case From::Y: for (int c = 0; c < C; ++c) out[c] = {zero, zi[c]}; break;
                case From::A: for (int c = 0; c < C; ++c) out[c] = {cr[c], zero}; break;
                case From::B: for (int c = 0; c < C; ++c) out[c] = {zero, ci[c]}; break;
                case From::I: for (int c = 0; c < C; ++c) out[c] = {zero, zero + 1.0}; break;
                case From::Zero:
                default: for (int c = 0; c < C; ++c) out[c] = {zero, zero}; break;
                case From::Constant:
                    for (int c = 0; c < C; ++c) out[c] = {zero + p.constants[o.index], zero};
                    break;
                case From::Slot: for (int c = 0; c < C; ++c) out[c] = slot[o.index][c]; break;
            }
        };

        for (int j = 0; j < p.length; ++j) {
            const Instruction& in = p.code[j];
            if (in.op == Op::Spill) {
                for (int c = 0; c < C; ++c) slot[in.a.index][c] = acc[c];
                continue;
            }
            Cx a[C], b[C];
            fetch(in.a, a);
            fetch(in.b, b);
            switch (in.op) {
#define TAVRIN_EACH_CHAIN(expr) \
    for (int c = 0; c < C; ++c) acc[c] = (expr); \
    break
                case Op::Add: TAVRIN_EACH_CHAIN(add(a[c], b[c]));
                case Op::Subtract: TAVRIN_EACH_CHAIN(subtract(a[c], b[c]));
                case Op::Multiply: TAVRIN_EACH_CHAIN(multiply(a[c], b[c]));
                case Op::Divide: {
                    T divisor;
                    TAVRIN_EACH_CHAIN(divide(a[c], b[c], &divisor));
                }
                case Op::Square: TAVRIN_EACH_CHAIN(square(a[c]));
                case Op::Cube: TAVRIN_EACH_CHAIN(cube(a[c]));
                case Op::WholePower: TAVRIN_EACH_CHAIN(whole_power(a[c], in.k));
#undef TAVRIN_EACH_CHAIN
                case Op::Power:
                    // pow, atan2, cos and sin, lane by lane, so every lane
                    // gets the scalar functions' bits.
                    for (int c = 0; c < C; ++c) {
                        for (int i = 0; i < kLanes<T>; ++i) {
                            const complex_value v = raise({lane(a[c].re, i), lane(a[c].im, i)}, lane(b[c].re, i));
                            set_lane(acc[c].re, i, v.re);
                            set_lane(acc[c].im, i, v.im);
                        }
                    }
                    break;
                case Op::Spill: break;
            }
        }
        Cx out[C];
        fetch(p.result, out);
        for (int c = 0; c < C; ++c) {
            zr[c] = out[c].re;
            zi[c] = out[c].im;
        }
    }

    // One chain: what the plain span iterator calls, pixel by pixel.
    template <class T>
    void operator()(T& zr, T& zi, const T& /*a*/, const T& /*b*/, const T& cr, const T& ci) const {
        step_chains<T, 1>(&zr, &zi, &cr, &ci);
    }
};

}  // namespace tavrin::formula_detail
