// Compiling a prepared formula: the evaluator's walk over the text, with a
// stack of operand places where the evaluator keeps values.
#include "formula/formula_internal.h"
#include "formula/formula_program.h"

namespace tavrin::formula_detail {

namespace {

// Whether a row holds the same value at every step of a pixel: not z's,
// nor a spilled entry's.
bool fixed_row(uint8_t r) { return r != kRowZr && r != kRowZi && (r < kRowSlots || r >= kRowKept); }

// Each acting byte of the text gives at most an operation and a spill.
static_assert(2 * kLongestText + 2 <= kMaxInstructions, "room for every instruction and both end marks");

// Mirrors the evaluator's Machine: a push onto the full stack is dropped,
// a pop from the empty stack gives (0, 0).
class Compiler {
public:
    Compiler(Program* p, int16_t power) : p_(p), power_(power) {}

    void number(double value) { push(constant(value)); }

    void act(unsigned char ch) {
        switch (tavrin_decode(ch)) {
            case TAVRIN_SYM_Z: push({Kind::Z}); break;
            case TAVRIN_SYM_C: push({Kind::C}); break;
            case TAVRIN_SYM_Z_RE: p_->reads_z_rows = true; push(rows(kRowZr, kRowZero)); break;
            case TAVRIN_SYM_Z_IM: p_->reads_z_rows = true; push(rows(kRowZero, kRowZi)); break;
            case TAVRIN_SYM_C_RE: p_->reads_c_rows = true; push(rows(kRowCr, kRowZero)); break;
            case TAVRIN_SYM_C_IM: p_->reads_c_rows = true; push(rows(kRowZero, kRowCi)); break;
            case TAVRIN_SYM_I: push(rows(kRowZero, kRowOne)); break;
            case TAVRIN_SYM_POWER: push(constant(static_cast<double>(power_))); break;
            case TAVRIN_SYM_ADD: binary(Op::Add); break;
            case TAVRIN_SYM_SUBTRACT: binary(Op::Subtract); break;
            case TAVRIN_SYM_MULTIPLY: binary(Op::Multiply); break;
            case TAVRIN_SYM_DIVIDE: binary(Op::Divide); break;
            case TAVRIN_SYM_RAISE: power(); break;
            case TAVRIN_SYM_SQUARE: unary(Op::Square); break;
            case TAVRIN_SYM_CUBE: unary(Op::Cube); break;
            default: break;  // NUL, grouping and every byte without a meaning
        }
    }

    // The prologue, its end mark if it has one, the step, its end mark.
    void finish() {
        const Operand result = pop();
        int n = 0;
        for (int j = 0; j < kept_length_; ++j) p_->code[n++] = kept_code_[j];
        if (n > 0) p_->code[n++] = Instruction{instruction_key(Op::Start, Kind::Acc, Kind::Acc), {}, {}, 0};
        p_->entry = n;
        for (int j = 0; j < step_length_; ++j) p_->code[n++] = step_code_[j];
        p_->length = n;
        p_->code[n] = Instruction{instruction_key(Op::End, result.kind, Kind::Acc), result, {}, 0};
    }

private:
    static Operand rows(uint8_t re, uint8_t im) { return {Kind::Rows, re, im}; }
    static Operand slot(int e) { return rows(static_cast<uint8_t>(kRowSlots + 2 * e), static_cast<uint8_t>(kRowSlots + 2 * e + 1)); }

    // The constant an operand names, if it names one.
    bool constant_of(Operand o, double* value) const {
        if (o.kind != Kind::Rows || o.im != kRowZero || o.re < kRowConstants || o.re >= kRowSlots) return false;
        *value = p_->constants[o.re - kRowConstants];
        return true;
    }

    Operand constant(double value) {
        // One constant per distinct bit pattern (0.0 and -0.0 stay apart).
        int k = 0;
        while (k < p_->constant_count && __builtin_memcmp(&p_->constants[k], &value, sizeof value) != 0) ++k;
        if (k == p_->constant_count) p_->constants[p_->constant_count++] = value;
        return rows(static_cast<uint8_t>(kRowConstants + k), kRowZero);
    }

    void push(Operand o) {
        if (used_ < kMaxStackEntries) entry_[used_++] = o;
    }

    Operand pop() { return used_ == 0 ? rows(kRowZero, kRowZero) : entry_[--used_]; }

    // The result goes to the accumulator and takes the place of the
    // operand it replaces. An entry below it that holds the accumulator is
    // still needed: it is held, or moves to its slot while another is held.
    // An operation that reads no z goes to the prologue instead, its result
    // to rows of its own.
    // Operations that read one operand, or two through the lane-by-lane
    // rule, ignore the operands' kinds in their key.
    void emit(Op op, Operand a, Operand b, uint32_t k = 0) {
        const bool binary = op == Op::Add || op == Op::Subtract || op == Op::Multiply || op == Op::Divide;
        const Kind ka = op == Op::Power ? Kind::Acc : a.kind;
        const Kind kb = binary ? b.kind : Kind::Acc;
        const Instruction in{instruction_key(op, ka, kb), a, b, k};
        const bool reads_b = binary || op == Op::Power;
        if (without_z(a) && (!reads_b || without_z(b))) {
            // Each entry is read once, so the result may take an operand's rows.
            int keep = kept(a) ? a.re : reads_b && kept(b) ? b.re : -1;
            if (keep < 0 && kept_used_ < kMaxKept) keep = kRowKept + 2 * kept_used_++;
            if (keep >= 0) {
                const Operand rows_kept = rows(static_cast<uint8_t>(keep), static_cast<uint8_t>(keep + 1));
                kept_code_[kept_length_++] = in;
                kept_code_[kept_length_++] = Instruction{instruction_key(Op::Spill, Kind::Rows, Kind::Acc), rows_kept, {}, 0};
                push(rows_kept);
                return;
            }
        }
        for (int e = 0; e < used_; ++e) {
            if (entry_[e].kind != Kind::Acc) continue;
            bool held = false;
            for (int f = 0; f < used_; ++f) held = held || entry_[f].kind == Kind::Held;
            const Operand to = held ? slot(e) : Operand{Kind::Held};
            step_code_[step_length_++] = Instruction{instruction_key(Op::Spill, to.kind, Kind::Acc), to, {}, 0};
            entry_[e] = to;
        }
        step_code_[step_length_++] = in;
        push({Kind::Acc});
    }

    // Whether an operand's value is the same at every step of a pixel.
    static bool without_z(const Operand& o) {
        if (o.kind == Kind::C) return true;
        return o.kind == Kind::Rows && fixed_row(o.re) && fixed_row(o.im);
    }

    static bool kept(const Operand& o) { return o.kind == Kind::Rows && o.re >= kRowKept; }

    void binary(Op op) {
        const Operand b = pop(), a = pop();
        emit(op, a, b);
    }

    void unary(Op op) {
        const Operand a = pop();
        emit(op, a, a);
    }

    // A constant exponent picks its rule now: whole ones become the closed
    // forms or repeated products, on every lane at once.
    void power() {
        const Operand b = pop(), a = pop();
        uint32_t k = 0;
        double e = 0.0;
        if (constant_of(b, &e) && whole_exponent(e, &k) && k < kPolarFrom)
            emit(k == 2 ? Op::Square : k == 3 ? Op::Cube : Op::WholePower, a, a, k);
        else
            emit(Op::Power, a, b);
    }

    Program* p_;
    int16_t power_;
    Operand entry_[kMaxStackEntries];
    int used_ = 0;
    Instruction kept_code_[kMaxInstructions];
    int kept_length_ = 0;
    int kept_used_ = 0;  // row pairs the prologue has taken
    Instruction step_code_[kMaxInstructions];
    int step_length_ = 0;
};

}  // namespace

void compile_form(const char* text, int16_t power, Program* program) {
    *program = Program{};
    Compiler compiler(program, power);
    walk(text, compiler);
    compiler.finish();
}

namespace {

// Whether `in` is A(z, z): a power of z, or z times z.
bool power_of_z(const Instruction& in, Op* op, uint32_t* k) {
    const Op kPowers[] = {Op::Square, Op::Cube, Op::WholePower};
    for (Op a : kPowers) {
        if (in.key == instruction_key(a, Kind::Z, Kind::Acc)) {
            *op = a;
            *k = a == Op::WholePower ? in.k : 0;
            return true;
        }
    }
    if (in.key != instruction_key(Op::Multiply, Kind::Z, Kind::Z)) return false;
    *op = Op::Multiply;
    *k = 0;
    return true;
}

}  // namespace

bool power_plus_c(const Program& program, Op* op, uint32_t* k) {
    if (program.entry != 0 || program.length != 2 || program.result().kind != Kind::Acc) return false;
    const uint8_t second = program.code[1].key;
    // Addition commutes, bit for bit.
    if (second != instruction_key(Op::Add, Kind::Acc, Kind::C) && second != instruction_key(Op::Add, Kind::C, Kind::Acc))
        return false;
    return power_of_z(program.code[0], op, k);
}

namespace {

// The prologue of `program`, without its mark, as the step of `out`, with
// `result` as that step's result.
void prologue_as_program(const Program& program, const Operand& result, Program* out) {
    *out = program;
    out->entry = 0;
    out->length = program.entry > 0 ? program.entry - 1 : 0;
    out->code[out->length] = Instruction{instruction_key(Op::End, result.kind, Kind::Acc), result, {}, 0};
    out->reads_z_rows = false;
}

}  // namespace

bool split_prologue(const Program& program, Program* prologue, Program* step) {
    const int at = program.entry;
    if (at == 0) return false;
    prologue_as_program(program, Operand{Kind::Z}, prologue);
    *step = program;
    step->entry = 0;
    step->length = program.length - at;
    for (int j = 0; j <= step->length; ++j) step->code[j] = program.code[at + j];
    return true;
}

bool power_plus_addend(const Program& program, Op* op, uint32_t* k, Program* addend) {
    const int at = program.entry;
    if (program.length != at + 2 || program.result().kind != Kind::Acc) return false;
    const Instruction& sum = program.code[at + 1];
    const bool first = sum.key == instruction_key(Op::Add, Kind::Rows, Kind::Acc);
    if (!first && sum.key != instruction_key(Op::Add, Kind::Acc, Kind::Rows)) return false;
    const Operand& r = first ? sum.a : sum.b;
    if (!fixed_row(r.re) || !fixed_row(r.im) || !power_of_z(program.code[at], op, k)) return false;
    prologue_as_program(program, r, addend);
    return true;
}

}  // namespace tavrin::formula_detail
