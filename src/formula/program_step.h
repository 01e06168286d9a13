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

        // Operand o of chain c, by value, so the accumulator can stay in
        // registers.
        auto fetch = [&](const Operand& o, int c) -> Cx {
            switch (o.from) {
                case From::Acc: return acc[c];
                case From::Z: return {zr[c], zi[c]};
                case From::C: return {cr[c], ci[c]};
                case From::X: return {zr[c], zero};
                case From::Y: return {zero, zi[c]};
                case From::A: return {cr[c], zero};
                case From::B: return {zero, ci[c]};
                case From::I: return {zero, zero + 1.0};
                case From::Constant: return {zero + p.constants[o.index], zero};
                case From::Slot: return slot[o.index][c];
                case From::Zero:
                default: return {zero, zero};
            }
        };

        for (int j = 0; j < p.length; ++j) {
            const Instruction& in = p.code[j];
            switch (in.op) {
#define TAVRIN_EACH_CHAIN(expr) \
    for (int c = 0; c < C; ++c) acc[c] = (expr); \
    break
                case Op::Add: TAVRIN_EACH_CHAIN(add(fetch(in.a, c), fetch(in.b, c)));
                case Op::Subtract: TAVRIN_EACH_CHAIN(subtract(fetch(in.a, c), fetch(in.b, c)));
                case Op::Multiply: TAVRIN_EACH_CHAIN(multiply(fetch(in.a, c), fetch(in.b, c)));
                case Op::Divide: {
                    T divisor;
                    TAVRIN_EACH_CHAIN(divide(fetch(in.a, c), fetch(in.b, c), &divisor));
                }
                case Op::Square: TAVRIN_EACH_CHAIN(square(fetch(in.a, c)));
                case Op::Cube: TAVRIN_EACH_CHAIN(cube(fetch(in.a, c)));
                case Op::WholePower: TAVRIN_EACH_CHAIN(whole_power(fetch(in.a, c), in.k));
#undef TAVRIN_EACH_CHAIN
                case Op::Power:
                    // pow, atan2, cos and sin, lane by lane, so every lane
                    // gets the scalar functions' bits.
                    for (int c = 0; c < C; ++c) {
                        const Cx a = fetch(in.a, c), b = fetch(in.b, c);
                        for (int i = 0; i < kLanes<T>; ++i) {
                            const complex_value v = raise({lane(a.re, i), lane(a.im, i)}, lane(b.re, i));
                            set_lane(acc[c].re, i, v.re);
                            set_lane(acc[c].im, i, v.im);
                        }
                    }
                    break;
                case Op::Spill:
                    for (int c = 0; c < C; ++c) slot[in.a.index][c] = acc[c];
                    break;
            }
        }
        for (int c = 0; c < C; ++c) {
            const Cx out = fetch(p.result, c);
            zr[c] = out.re;
            zi[c] = out.im;
        }
    }

    // One chain: what the plain span iterator calls, pixel by pixel.
    template <class T>
    void operator()(T& zr, T& zi, const T& /*a*/, const T& /*b*/, const T& cr, const T& ci) const {
        step_chains<T, 1>(&zr, &zi, &cr, &ci);
    }
};

}  // namespace tavrin::formula_detail
