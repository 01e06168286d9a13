// A prepared formula compiled once per block into a program for running
// on lanes of pixels. The evaluator's stack is resolved when compiling:
// its depth at every character depends on the text alone. Each result goes
// to an accumulator that stays in registers; an entry still needed when a
// newer result arrives is spilled to its stack slot first. Numbers are
// decoded once, by the evaluator's own digit-by-digit reader, so they have
// its bits.
#pragma once

#include <cstdint>

#include "tavrin.h"

namespace tavrin::formula_detail {

enum class Op : uint8_t {
    Add,         // acc := A + B
    Subtract,    // acc := A - B
    Multiply,    // acc := A * B
    Divide,      // acc := A / B
    Square,      // acc := A^2, the closed form (byte 178, or ^ with the exponent 2)
    Cube,        // acc := A^3, the closed form (byte 179, or ^ with the exponent 3)
    WholePower,  // acc := A^k, k a whole exponent known when compiling
    Power,       // acc := A^re(B), the rule chosen lane by lane
    Spill,       // slot[a.index] := acc
};

// Where an operand comes from.
enum class From : uint8_t {
    Acc,       // the accumulator
    Z,         // z
    C,         // c
    X,         // (zr, 0)
    Y,         // (0, zi)
    A,         // (cr, 0)
    B,         // (0, ci)
    I,         // (0, 1)
    Zero,      // (0, 0): an operand missing from the stack
    Constant,  // (constants[index], 0)
    Slot,      // a spilled stack entry
};

struct Operand {
    From from = From::Zero;
    uint8_t index = 0;
};

struct Instruction {
    Op op;
    Operand a, b;
    uint32_t k;  // WholePower's exponent
};

inline constexpr int kMaxConstants = 40;     // a text of 78 bytes holds at most 39 numbers
inline constexpr int kMaxStackEntries = 20;  // the evaluator's stack
inline constexpr int kMaxInstructions = 160; // at most an operation and a spill per byte

struct Program {
    Instruction code[kMaxInstructions];
    int length = 0;
    double constants[kMaxConstants];  // real parts; the imaginary parts are 0
    int constant_count = 0;
    Operand result;  // the entry left on top
};

// Compiles the prepared text `text` (as in `form`) for a block whose
// `power` is `power`.
void compile_form(const char* text, int16_t power, Program* program);

}  // namespace tavrin::formula_detail
