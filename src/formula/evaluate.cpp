// perform_formula: one iteration step of a formula fractal, the prepared
// postfix text in `form` run on the module's stack of complex values.
//
// A missing operand counts as (0, 0), so (-z), prepared to z-, negates z
// and an empty text gives (0, 0); a push onto a full stack is dropped.
// Nothing outside `form` and `stack` is ever read or written.
#include "formula/formula_internal.h"

using namespace tavrin::formula_detail;

namespace {

// The stack and scratch values of one evaluation. The count of doubles in
// use reaches `stackptr` at the end.
class Machine {
public:
    explicit Machine(const FormulaState& s) : slots_(s.stack), xa_(s.xa), ya_(s.ya), da_(s.da), v_(s.v) {}

    void push(complex_value t) {
        if (used_ >= kStackDoubles) return;
        slots_[used_] = t.re;
        slots_[used_ + 1] = t.im;
        used_ += 2;
    }

    complex_value pop() {
        if (used_ < 2) return {0.0, 0.0};
        used_ -= 2;
        return {slots_[used_], slots_[used_ + 1]};
    }

    // Products and quotients leave their result in xa and ya too.
    void push_keeping(complex_value t) {
        *xa_ = t.re;
        *ya_ = t.im;
        push(t);
    }

    void push_quotient(complex_value a, complex_value b) { push_keeping(divide(a, b, da_)); }

    void push_power(complex_value a, double e) {
        uint32_t k = 0;
        if (whole_exponent(e, &k) && k < kPolarFrom) {
            const complex_value p = whole_power(a, k);
            if (k >= 5) {
                *xa_ = p.re;
                *ya_ = p.im;
            }
            push(p);
            return;
        }
        const PolarPower polar = polar_power(a, e);
        *da_ = polar.modulus;
        *v_ = polar.angle;
        push(polar.value);
    }

    int32_t used() const { return used_; }

private:
    double* slots_;
    int32_t used_ = 0;
    double* xa_;
    double* ya_;
    double* da_;
    double* v_;
};

// Acts on one character that is not part of a number. Operators of two
// operands pop B (the top), then A, and push their result.
void act(Machine& m, unsigned char ch, const render_params* block, complex_value z, complex_value c) {
    switch (tavrin_decode(ch)) {
        case TAVRIN_SYM_Z: m.push(z); break;
        case TAVRIN_SYM_C: m.push(c); break;
        case TAVRIN_SYM_Z_RE: m.push({z.re, 0.0}); break;
        case TAVRIN_SYM_Z_IM: m.push({0.0, z.im}); break;
        case TAVRIN_SYM_C_RE: m.push({c.re, 0.0}); break;
        case TAVRIN_SYM_C_IM: m.push({0.0, c.im}); break;
        case TAVRIN_SYM_I: m.push({0.0, 1.0}); break;
        case TAVRIN_SYM_POWER: m.push({static_cast<double>(block->power), 0.0}); break;
        case TAVRIN_SYM_ADD: { const complex_value b = m.pop(), a = m.pop(); m.push(add(a, b)); break; }
        case TAVRIN_SYM_SUBTRACT: { const complex_value b = m.pop(), a = m.pop(); m.push(subtract(a, b)); break; }
        case TAVRIN_SYM_MULTIPLY: { const complex_value b = m.pop(), a = m.pop(); m.push_keeping(multiply(a, b)); break; }
        case TAVRIN_SYM_DIVIDE: { const complex_value b = m.pop(), a = m.pop(); m.push_quotient(a, b); break; }
        case TAVRIN_SYM_RAISE: { const complex_value b = m.pop(), a = m.pop(); m.push_power(a, b.re); break; }  // Bi unused
        case TAVRIN_SYM_SQUARE: m.push(square(m.pop())); break;
        case TAVRIN_SYM_CUBE: m.push(cube(m.pop())); break;
        default: break;  // NUL, grouping and every byte without a meaning
    }
}

}  // namespace

namespace tavrin::formula_detail {

complex_value evaluate(const FormulaState& s, const render_params* block, complex_value z, complex_value c) {
    struct Sink {
        Machine m;
        const render_params* block;
        complex_value z, c;
        void number(double value) { m.push({value, 0.0}); }
        void act(unsigned char ch) { ::act(m, ch, block, z, c); }
    } sink{Machine(s), block, z, c};
    walk(s.text, sink);
    const complex_value top = sink.m.pop();
    *s.stackptr = sink.m.used();
    return top;
}

complex_value raise(complex_value a, double e) {
    uint32_t k = 0;
    if (whole_exponent(e, &k) && k < kPolarFrom) return whole_power(a, k);
    return polar_power(a, e).value;
}

}  // namespace tavrin::formula_detail

extern "C" complex_value perform_formula(const render_params* block, double zr, double zi,
                                         double cr, double ci) {
    return evaluate(formula_state(), block, {zr, zi}, {cr, ci});
}
