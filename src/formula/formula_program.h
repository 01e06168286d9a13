// A prepared formula compiled once per block into a program for running
// on lanes of pixels. The evaluator's stack is resolved when compiling:
// its depth at every character depends on the text alone. Each result goes
// to an accumulator that stays in registers; an entry still needed when a
// newer result arrives is spilled to its stack slot first. Numbers are
// decoded once, by the evaluator's own digit-by-digit reader, so they have
// its bits.
//
// An operation that reads no z (c*c, c^0.5, 2*i) has the same value at
// every step of a pixel: it moves to a prologue, run once before a run of
// steps, that keeps its result in rows of its own. The same operations on
// the same values, so the same bits as computing it at every step.
#pragma once

#include <cstdint>

#include "tavrin.h"

namespace tavrin::formula_detail {

enum class Op : uint8_t {
    Add,         // acc := A + B
    Subtract,    // acc := A - B
    Multiply,    // acc := A * B
    Divide,      // acc := A / B
    Square,      // acc := A^2, the closed form (the square sign, or ^ with the exponent 2)
    Cube,        // acc := A^3, the closed form (the cube sign, or ^ with the exponent 3)
    WholePower,  // acc := A^k, k a whole exponent known when compiling
    Power,       // acc := A^re(B), the rule chosen lane by lane
    Spill,       // rows a.re and a.im := acc, or held := acc where a is Held
    End,         // the end mark after the program: z := a, the result
    Start,       // the prologue's end mark: the steps start after it
};

// Where an operand comes from: the accumulator, z or c (all three kept in
// registers), or a pair of rows of vectors in the program's memory, one
// for the real and one for the imaginary parts. The rows hold 0, 1, the
// constants, the spilled stack entries, and z and c for the operands that
// take only one of their parts. Held is a spilled entry kept in registers:
// one at a time, the first spill's while it is free.
enum class Kind : uint8_t { Acc, Z, C, Rows, Held };

inline constexpr uint8_t kRowZero = 0;
inline constexpr uint8_t kRowOne = 1;
inline constexpr uint8_t kRowZr = 2;
inline constexpr uint8_t kRowZi = 3;
inline constexpr uint8_t kRowCr = 4;
inline constexpr uint8_t kRowCi = 5;
inline constexpr uint8_t kRowConstants = 6;

inline constexpr int kMaxConstants = 40;     // a text of 78 bytes holds at most 39 numbers
inline constexpr int kMaxStackEntries = 20;  // the evaluator's stack
inline constexpr int kMaxInstructions = 160; // at most an operation and a spill per byte, and the end mark

inline constexpr uint8_t kRowSlots = kRowConstants + kMaxConstants;  // two rows per stack entry
inline constexpr uint8_t kRowKept = kRowSlots + 2 * kMaxStackEntries; // two rows per prologue result
// Results the prologue keeps at once; a text that needs more computes the
// rest at every step.
inline constexpr int kMaxKept = 16;
inline constexpr int kRowCount = kRowKept + 2 * kMaxKept;

struct Operand {
    Kind kind = Kind::Rows;
    uint8_t re = kRowZero, im = kRowZero;  // for Kind::Rows
};

// What a step dispatches on: the operation and where its operands come
// from, so each combination has code of its own. A held entry lies below
// the top of the stack until the operation that takes it as its first
// operand, so only a first operand (or a spill's destination) is Held.
constexpr uint8_t instruction_key(Op op, Kind a, Kind b) {
    return static_cast<uint8_t>(static_cast<int>(op) * 20 + static_cast<int>(a) * 4 + static_cast<int>(b));
}

constexpr Op op_of(uint8_t key) { return static_cast<Op>(key / 20); }
constexpr Kind first_kind(uint8_t key) { return static_cast<Kind>(key % 20 / 4); }
constexpr Kind second_kind(uint8_t key) { return static_cast<Kind>(key % 4); }

// Every key is below this: 20 pairs of kinds for each Op.
inline constexpr int kKeyCount = (static_cast<int>(Op::Start) + 1) * 20;
static_assert(kKeyCount <= 256);

struct Instruction {
    uint8_t key;  // instruction_key(op, a.kind, b.kind); the kinds an operation ignores count as Acc
    Operand a, b;
    uint32_t k;   // WholePower's exponent
};

struct Program {
    // The prologue, its end mark, then the step.
    Instruction code[kMaxInstructions];
    int length = 0;  // code[length] is the end mark
    int entry = 0;   // where a step starts: code[entry - 1] is the prologue's end mark, if it has one
    double constants[kMaxConstants];  // real parts; the imaginary parts are 0
    int constant_count = 0;
    // Whether z's or c's rows are read, so each step must fill z's, and
    // each run of steps c's.
    bool reads_z_rows = false;
    bool reads_c_rows = false;

    // The entry left on top, which the end mark holds.
    const Operand& result() const { return code[length].a; }
};

// Compiles the prepared text `text` (as in `form`) for a block whose
// `power` is `power`.
void compile_form(const char* text, int16_t power, Program* program);

// True when `program` is z <- A(z, z) + c: one Square, Cube or WholePower
// of z, or Multiply of z by z, then the sum with c (in either order), its
// result. *op is A, and *k WholePower's exponent (0 for the others).
bool power_plus_c(const Program& program, Op* op, uint32_t* k);

// `program` cut in two: its prologue as a program whose step leaves z as
// it is, and its step alone. False, writing nothing, when it has no
// prologue.
bool split_prologue(const Program& program, Program* prologue, Program* step);

// True when `program` is z <- A(z, z) + R, A as for power_plus_c and R a
// part without z: a constant, i, a part of c, or a result of the prologue
// (c*c in ((z^2)+(c*c))), in either order. *addend becomes the program that
// computes R from c alone, as its step's result.
bool power_plus_addend(const Program& program, Op* op, uint32_t* k, Program* addend);

}  // namespace tavrin::formula_detail
