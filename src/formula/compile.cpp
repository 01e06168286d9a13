// Compiling a prepared formula: the evaluator's walk over the text, with a
// stack of operand places where the evaluator keeps values.
#include "formula_internal.h"
#include "formula_program.h"

namespace tavrin::formula_detail {

namespace {

// Mirrors the evaluator's Machine: a push onto the full stack is dropped,
// a pop from the empty stack gives (0, 0).
class Compiler {
public:
    Compiler(Program* p, int16_t power) : p_(p), power_(power) {}

    void number(double value) { push(constant(value)); }

    void act(unsigned char ch) {
        switch (ch) {
            case 'z': push({From::Z}); break;
            case 'c': push({From::C}); break;
            case 'x': push({From::X}); break;
            case 'y': push({From::Y}); break;
            case 'a': push({From::A}); break;
            case 'b': push({From::B}); break;
            case 'i': push({From::I}); break;
            case 'n': push(constant(static_cast<double>(power_))); break;
            case '+': binary(Op::Add); break;
            case '-': binary(Op::Subtract); break;
            case '*': binary(Op::Multiply); break;
            case '/': binary(Op::Divide); break;
            case '^': power(); break;
            case 178: unary(Op::Square); break;
            case 179: unary(Op::Cube); break;
            default: break;  // NUL and every byte without a meaning
        }
    }

    void finish() { p_->result = pop(); }

private:
    Operand constant(double value) {
        // One constant per distinct bit pattern (0.0 and -0.0 stay apart).
        int k = 0;
        while (k < p_->constant_count && __builtin_memcmp(&p_->constants[k], &value, sizeof value) != 0) ++k;
        if (k == p_->constant_count) p_->constants[p_->constant_count++] = value;
        return {From::Constant, static_cast<uint8_t>(k)};
    }

    void push(Operand o) {
        if (used_ < kMaxStackEntries) entry_[used_++] = o;
    }

    Operand pop() { return used_ == 0 ? Operand{From::Zero} : entry_[--used_]; }

    // The result goes to the accumulator and takes the place of the
    // operand it replaces. An entry below it that holds the accumulator is
    // still needed: it moves to its slot first.
    void emit(Op op, Operand a, Operand b, uint32_t k = 0) {
        for (int e = 0; e < used_; ++e) {
            if (entry_[e].from != From::Acc) continue;
            p_->code[p_->length++] = Instruction{Op::Spill, {From::Slot, static_cast<uint8_t>(e)}, {}, 0};
            entry_[e] = {From::Slot, static_cast<uint8_t>(e)};
        }
        p_->code[p_->length++] = Instruction{op, a, b, k};
        push({From::Acc});
    }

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
        if (b.from == From::Constant && whole_exponent(p_->constants[b.index], &k) && k < kPolarFrom)
            emit(k == 2 ? Op::Square : k == 3 ? Op::Cube : Op::WholePower, a, a, k);
        else
            emit(Op::Power, a, b);
    }

    Program* p_;
    int16_t power_;
    Operand entry_[kMaxStackEntries];
    int used_ = 0;
};

}  // namespace

void compile_form(const char* text, int16_t power, Program* program) {
    *program = Program{};
    Compiler compiler(program, power);
    walk(text, compiler);
    compiler.finish();
}

}  // namespace tavrin::formula_detail
