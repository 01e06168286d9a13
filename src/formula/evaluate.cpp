// perform_formula: one iteration step of a formula fractal, the prepared
// postfix text in `form` run on the module's stack of complex values.
//
// A missing operand counts as (0, 0), so (-z), prepared to z-, negates z
// and an empty text gives (0, 0); a push onto a full stack is dropped.
// Nothing outside `form` and `stack` is ever read or written.
#include "formula_internal.h"

using namespace tavrin::formula_detail;

namespace {

void push(complex_value t) {
    if (stackptr >= kStackDoubles) return;
    stack[stackptr] = t.re;
    stack[stackptr + 1] = t.im;
    stackptr += 2;
}

complex_value pop() {
    if (stackptr < 2) return {0.0, 0.0};
    stackptr -= 2;
    return {stack[stackptr], stack[stackptr + 1]};
}

// Products and quotients leave their result in xa and ya too.
void push_keeping(complex_value t) {
    xa = t.re;
    ya = t.im;
    push(t);
}

complex_value raise(complex_value a, double e) {
    uint32_t k = 0;
    if (whole_exponent(e, &k) && k < kPolarFrom) {
        const complex_value p = whole_power(a, k);
        if (k >= 5) {
            xa = p.re;
            ya = p.im;
        }
        return p;
    }
    const PolarPower polar = polar_power(a, e);
    da = polar.modulus;
    v = polar.angle;
    return polar.value;
}

// Acts on one character that is not part of a number. Operators of two
// operands pop B (the top), then A, and push their result.
void act(unsigned char ch, const render_params* block, complex_value z, complex_value c) {
    switch (ch) {
        case 'z': push(z); break;
        case 'c': push(c); break;
        case 'x': push({z.re, 0.0}); break;
        case 'y': push({0.0, z.im}); break;
        case 'a': push({c.re, 0.0}); break;
        case 'b': push({0.0, c.im}); break;
        case 'i': push({0.0, 1.0}); break;
        case 'n': push({static_cast<double>(block->power), 0.0}); break;
        case '+': { const complex_value b = pop(), a = pop(); push(add(a, b)); break; }
        case '-': { const complex_value b = pop(), a = pop(); push(subtract(a, b)); break; }
        case '*': { const complex_value b = pop(), a = pop(); push_keeping(multiply(a, b)); break; }
        case '/': { const complex_value b = pop(), a = pop(); push_keeping(divide(a, b, &da)); break; }
        case '^': { const complex_value b = pop(), a = pop(); push(raise(a, b.re)); break; }  // Bi unused
        case 178: push(square(pop())); break;
        case 179: push(cube(pop())); break;
        default: break;  // NUL and every byte without a meaning
    }
}

}  // namespace

extern "C" complex_value perform_formula(const render_params* block, double zr, double zi,
                                         double cr, double ci) {
    const complex_value z{zr, zi}, c{cr, ci};
    stackptr = 0;
    size_t i = 0;
    while (i < kFormBytes && form[i] != '\0') {
        auto ch = static_cast<unsigned char>(form[i]);
        if (is_number_char(ch)) {
            double value = 0.0;
            i = read_number(form, i, kFormBytes, &value);
            push({value, 0.0});
            if (i == kFormBytes) break;
            // The character that ends the number acts next. When that is the
            // closing NUL, the loop then looks at the byte after it, which
            // the preparation made a second NUL.
            ch = static_cast<unsigned char>(form[i]);
        }
        act(ch, block, z, c);
        ++i;
    }
    return pop();
}
