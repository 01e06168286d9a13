/*
 * Renders escape-time fractals into three separate colour planes and records the mean iteration
 * count. render picks a step function from the fractal type and power, and scan applies it pixel
 * by pixel until the point leaves the radius-2 disc or the iteration bound is reached; colour then
 * turns the count into bytes. User formulas take another route: Machine rewrites the bracketed
 * text to postfix once, and its evaluate then serves as the step. The free functions prepare and
 * evaluate expose those two halves separately, so text must go through prepare before evaluate can
 * read it.
 */
#include "reference_model.h"

#include <cmath>
#include <cstring>

namespace tavrin::reference {
namespace {

using u32 = uint32_t;

// 16-bit fields widened with their sign, then taken without it.
u32 unsigned_of(int16_t field) { return static_cast<u32>(static_cast<int32_t>(field)); }

// ---------------------------------------------------------------------------
// Colour wheel

void put(const render_params& p, int32_t index, uint8_t r, uint8_t g, uint8_t b) {
    p.red[index] = r;
    p.green[index] = g;
    p.blue[index] = b;
}

// Counts at or above the bound are painted black. The rest run through six hue sectors per period,
// blending linearly inside each one.
void colour(const render_params& p, int32_t index, u32 n, u32 max_iter) {
    if (n >= max_iter) {
        put(p, index, 0, 0, 0);
        return;
    }
    // A period of 0 or below is taken as 1.
    const int32_t period = p.color_period <= 0 ? 1 : p.color_period;
    // With period 12 and n = 5, 30 / 12 gives sector 2 and t = 0.5, so f = 127, g = 128 and the
    // pixel becomes (0, 255, 127).
    u32 h = (6u * n) / static_cast<u32>(period);
    const double t = (static_cast<double>(n) * 6.0) / static_cast<double>(period) - static_cast<double>(h);
    // t lies in [0, 1), so f stays within 0 to 254. Its complement g is 255 - f, the falling ramp
    // for the odd sectors.
    const uint8_t f = static_cast<uint8_t>(static_cast<u32>(t * 255.0) & 0xFFu);
    const uint8_t g = static_cast<uint8_t>(~f);
    // Even and odd counts can be rotated by different numbers of sectors, which makes neighbouring
    // bands contrast. Six is subtracted once, not modulo: sector 5 shifted by 2 lands on 1, but
    // sector 12 shifted by 1 ends at 7 and paints nothing.
    if (p.shift_even > 0 && n % 2 == 0) {
        h += static_cast<u32>(static_cast<int32_t>(p.shift_even));
        if (h > 5) h -= 6;
    }
    if (p.shift_odd > 0 && n % 2 == 1) {
        h += static_cast<u32>(static_cast<int32_t>(p.shift_odd));
        if (h > 5) h -= 6;
    }
    switch (h) {
        case 0: put(p, index, 255, f, 0); break;
        case 1: put(p, index, g, 255, 0); break;
        case 2: put(p, index, 0, 255, f); break;
        case 3: put(p, index, 0, g, 255); break;
        case 4: put(p, index, f, 0, 255); break;
        case 5: put(p, index, 255, 0, g); break;
        default: break;  // sectors 6 and up keep the bytes the planes held
    }
}

// ---------------------------------------------------------------------------
// The scan every kernel shares; `step(zr, zi, a, b, x, y)` replaces (zr, zi)
// by the next point, computed from the old zr, zi, a and b.

template <class Step>
void scan(render_params& p, Step step) {
    // The raw sizes are used for the division, before clamping. A zero size gives a non-finite or
    // NaN step, which does no harm to the pixels because the loops below then do not run.
    const double dx = (p.x_max - p.x_min) / static_cast<double>(p.width);
    const double dy = (p.y_max - p.y_min) / static_cast<double>(p.height);
    // Negative sizes are an empty block, a negative bound is 0.
    const int32_t width = p.width < 0 ? 0 : p.width;
    const int32_t height = p.height < 0 ? 0 : p.height;
    const u32 max_iter = p.max_iter < 0 ? 0u : unsigned_of(p.max_iter);

    double sum = 0.0;
    double y = p.y_min;
    double x = p.x_min;
    for (u32 r = 0; r < static_cast<u32>(height); ++r) {
        for (u32 k = 0; k < static_cast<u32>(width); ++k) {
            // z starts at the pixel's own point for both manners of c, so the first escape test
            // already looks at the pixel itself.
            double zr = x;
            double zi = y;
            double a = zr * zr;
            double b = zi * zi;
            // The count starts at 1 and goes up after each step, so a point that is outside at
            // once has n = 1. A point that survives max_iter steps leaves with max_iter + 1: for a
            // bound of 3, n runs 1, 2, 3, 4. With a bound of 0 no step is taken, and n = 1 still
            // comes out black.
            u32 n = 1;
            if (0u < max_iter) {
                for (;;) {
                    // The negated comparison also stops on NaN, which would pass a plain ">= 4.0"
                    // test as not escaped and keep iterating.
                    if (!(std::fabs(a + b) < 4.0)) break;
                    step(zr, zi, a, b, x, y);
                    // The squares are refreshed here because both the next escape test and the
                    // next step read them.
                    a = zr * zr;
                    b = zi * zi;
                    if (n < max_iter) {
                        n = n + 1;
                        continue;
                    }
                    n = n + 1;
                    break;
                }
            }
            // Rows begin stride entries apart, so the planes may be wider than the block being
            // drawn.
            const int32_t index = static_cast<int32_t>(r) * static_cast<int32_t>(p.stride) + static_cast<int32_t>(k);
            colour(p, index, n, max_iter);
            sum = sum + static_cast<double>(n);
            // Coordinates are built by repeated addition. Computing x_min + k * dx instead can
            // round differently, and near the set's edge that can change a count.
            x = x + dx;
        }
        y = y + dy;
        x = p.x_min;
    }
    // The sum includes the max_iter + 1 counts of black pixels. An empty block divides 0.0 by 0,
    // so the mean is NaN.
    p.mean_iter = sum / static_cast<double>(width * height);
}

// ---------------------------------------------------------------------------
// Built-in steps

void step_square(double& zr, double& zi, double a, double b, double cr, double ci) {
    // Both parts are computed before either is stored, since each formula needs the old zr and zi.
    // The order of operations fixes the rounding, so regrouping terms can alter results.
    const double nzi = (zr + zr) * zi + ci;
    const double nzr = (a - b) + cr;
    zr = nzr;
    zi = nzi;
}

void step_cube(double& zr, double& zi, double a, double b, double cr, double ci) {
    // Real part of z cubed is zr^3 - 3 zr zi^2, written with a and b to reuse the squares.
    const double nzr = (a * zr - (3.0 * zr) * b) + cr;
    const double nzi = ((3.0 * a) * zi - b * zi) + ci;
    zr = nzr;
    zi = nzi;
}

void step_fourth(double& zr, double& zi, double a, double b, double cr, double ci) {
    const double nzr = ((a * a + b * b) - (6.0 * a) * b) + cr;
    const double nzi = ((4.0 * zr) * zi) * (a - b) + ci;
    zr = nzr;
    zi = nzi;
}

// Powers below 6, negative ones included, stay at the fifth power.
void step_expo(double& zr, double& zi, double a, double b, double cr, double ci, int16_t power) {
    // wr and wi start as z to the fifth. Each pass of the loop multiplies by the old z once more,
    // so power 7 takes two passes.
    double wr = zr * ((a * a - (10.0 * a) * b) + (5.0 * b) * b);
    double wi = zi * ((5.0 * a) * a + (b * b - (10.0 * a) * b));
    const u32 bound = power < 0 ? 5u : unsigned_of(power);
    for (u32 k = 5; k < bound; ++k) {
        const double nwr = zr * wr - zi * wi;
        const double nwi = zr * wi + wr * zi;
        wr = nwr;
        wi = nwi;
    }
    zr = wr + cr;
    zi = wi + ci;
}

void step_dragon(double& zr, double& zi, double a, double b, double cr, double ci) {
    // u + iv is z - z^2, so the step computes c * z * (1 - z).
    const double u = (zr - a) + b;
    const double v = zi - (zr + zr) * zi;
    zr = u * cr - v * ci;
    zi = u * ci + v * cr;
}

void step_salamander(double& zr, double& zi, double a, double b, double cr, double ci) {
    // d + iq is z^2, and the step computes c * z^2 - 1.
    const double d = a - b;
    const double q = (zr + zr) * zi;
    zr = (d * cr - q * ci) - 1.0;
    zi = d * ci + q * cr;
}

void step_meteor(double& zr, double& zi, double a, double b, double cr, double ci) {
    // Computes c * (z - 1/z), using 1/z = conj(z) / m. At z = 0 the division is 0 / 0, and the
    // resulting NaN ends the pixel at the next escape test.
    const double m = a + b;
    const double p = cr * zr;
    const double q = ci * zi;
    const double s = cr * zi;
    const double t = ci * zr;
    zr = (p - q) - (p + q) / m;
    zi = (s + t) + (s - t) / m;
}

// The built-ins in the two manners: c the pixel's point, or c fixed.
template <class Step>
void render_pixel_c(render_params& p, Step step) {
    scan(p, [&](double& zr, double& zi, double a, double b, double x, double y) { step(zr, zi, a, b, x, y); });
}

template <class Step>
void render_fixed_c(render_params& p, Step step) {
    // c is read once before the scan and stays the same for the whole block; the lambda ignores
    // the pixel coordinates that scan passes.
    const double cr = p.c_re;
    const double ci = p.c_im;
    scan(p, [&](double& zr, double& zi, double a, double b, double, double) { step(zr, zi, a, b, cr, ci); });
}

// ---------------------------------------------------------------------------
// Formula machine: its own buffer and stack, nothing shared with the module.

constexpr int kFormSize = 80;
// Each complex value takes two slots, so the stack holds 20 values.
constexpr int kStackDoubles = 40;

bool is_number_char(unsigned char ch) { return (ch >= '0' && ch <= '9') || ch == '.'; }
bool is_operator(unsigned char ch) { return ch == '+' || ch == '-' || ch == '*' || ch == '/' || ch == '^'; }

// Holds one formula as postfix bytes together with the stack that runs it. prepare fills form
// once; evaluate may then be called repeatedly, because it resets the stack but leaves form
// unchanged.
struct Machine {
    // Unsigned bytes matter here: with a signed char, the codes 178 and 179 would be negative and
    // never match their cases in evaluate.
    unsigned char form[kFormSize] = {};
    double stack[kStackDoubles] = {};
    int32_t stackptr = 0;

    // Copies and rewrites `text` into `form`; false when it is refused.
    bool prepare(const char* text, std::size_t room) {
        std::size_t length = 0;
        while (length < room && text[length] != '\0') ++length;
        // Reaching room without finding a terminator is a refusal, so nothing past the caller's
        // buffer is read.
        if (length == room || length > TAVRIN_FORMULA_MAX) return false;
        const int L = static_cast<int>(length);

        std::memset(form, 0, sizeof form);
        for (int p = 0; p <= L; ++p) form[p] = static_cast<unsigned char>(text[p]);
        form[L + 1] = '\0';

        // token[p] is how far a scan standing at p must jump to pass one item: the rest of a
        // number, one byte otherwise, or a whole group once it is rewritten.
        int32_t token[kFormSize] = {};
        for (int p = 0; p < L; ++p) {
            int count = 0;
            while (p + count < L && is_number_char(form[p + count])) ++count;
            token[p] = count == 0 ? 1 : count;
        }

        // Each pass closes innermost groups, and later passes see them as single operands.
        // "((z+c)*z)" first becomes "( zc+ *z)", then "  zc+ z* ", and finally "zc+z*" once blanks
        // are removed. The loop ends when the item at 0 spans the whole text.
        if (L != 0 && token[0] < L) {
            for (;;) {
                bool rewrote = false;
                int open = -1;
                int i = 0;
                while (i < L) {
                    if (form[i] == '(') {
                        open = i;
                    } else if (form[i] == ')' && open >= 0) {
                        rewrite(token, open, i);
                        rewrote = true;
                        // Forgetting the opening bracket leaves an enclosing ')' for the next
                        // pass, when its own '(' is found again.
                        open = -1;
                    }
                    i += token[i];
                }
                if (token[0] >= L) break;
                // A text that never closes into one group: stop once a pass
                // finds nothing left to rewrite.
                if (!rewrote) break;
            }
        }

        int end = L;
        for (int pos = 0; pos < end; ++pos) {
            // The same position is tested again after each shift, because the byte moved into it
            // may be a blank too.
            while (pos < end && form[pos] == ' ') {
                for (int q = pos + 1; q < end; ++q) form[q - 1] = form[q];
                form[end - 1] = '\0';
                --end;
            }
        }
        return true;
    }

    void rewrite(int32_t* token, int a, int b) {
        form[a] = ' ';
        form[b] = ' ';
        // Lengths inside the group go stale when its bytes move, but this span makes later scans
        // jump over them.
        token[a] = b - a + 1;
        int j = a + 1;
        while (j < b && !is_operator(form[j])) j += token[j];
        if (j >= b) return;  // no operator at this level: content stays
        const unsigned char op = form[j];
        // The first operator at this level moves to the end of the group and the bytes after it
        // slide left, so "(z+c+z)" becomes "zc+z+".
        for (int q = j + 1; q <= b - 1; ++q) form[q - 1] = form[q];
        form[b - 1] = op;
    }

    // A push onto the full stack is dropped; a pop of nothing gives (0, 0).
    void push(Complex value) {
        if (stackptr >= kStackDoubles) return;
        stack[stackptr] = value.re;
        stack[stackptr + 1] = value.im;
        stackptr += 2;
    }

    Complex pop() {
        // An empty stack supplying zero is what makes the formula "(-z)", rewritten to "z-",
        // evaluate to -z.
        if (stackptr <= 0) return Complex{0.0, 0.0};
        stackptr -= 2;
        return Complex{stack[stackptr], stack[stackptr + 1]};
    }

    static bool whole_exponent(double e) { return e >= 0.0 && e <= 4294967295.0 && e == std::trunc(e); }

    static Complex raise(Complex A, double e) {
        // Whole exponents from 0 to 32767 use products, which avoids the polar form's rounding and
        // bounds the loop. NaN fails the comparisons and goes to the polar branch.
        if (whole_exponent(e) && e < 32768.0) {
            const u32 whole = static_cast<u32>(e);
            if (whole == 0) return Complex{1.0, 0.0};
            if (whole == 1) return A;
            if (whole == 2) return Complex{A.re * A.re - A.im * A.im, (A.re + A.re) * A.im};
            if (whole == 3) {
                const double t = 3.0 * A.re;
                return Complex{(A.re * A.re) * A.re - (t * A.im) * A.im, (t * A.re) * A.im - (A.im * A.im) * A.im};
            }
            Complex P{((A.re * A.re) * A.re) * A.re + ((A.im * A.im) * A.im) * A.im -
                          (((6.0 * A.re) * A.re) * A.im) * A.im,
                      ((4.0 * A.re) * A.im) * (A.re * A.re - A.im * A.im)};
            for (u32 count = 4; count < whole; ++count) {
                // The new value is built in full before it is assigned, so the imaginary part
                // still reads the old P.re. An exponent of 6 multiplies twice, starting from the
                // fourth power.
                P = Complex{A.re * P.re - A.im * P.im, A.re * P.im + P.re * A.im};
            }
            return P;
        }
        // The squared modulus raised to e / 2 gives |A|^e without a square root: A = 4 with e =
        // 0.5 is 16^0.25 = 2.
        const double m = std::pow(A.re * A.re + A.im * A.im, e / 2.0);
        double theta;
        if (A.re != 0.0) {
            theta = std::atan2(A.im, A.re);
        } else {
            // A purely imaginary base gets a quarter turn by sign, and zero itself counts as the
            // positive side.
            theta = A.im >= 0.0 ? 1.5707963267948966 : -1.5707963267948966;
        }
        return Complex{m * std::cos(theta * e), m * std::sin(theta * e)};
    }

    Complex evaluate(Complex z, Complex c, int16_t power) {
        stackptr = 0;
        int i = 0;
        while (i < kFormSize && form[i] != '\0') {
            const unsigned char ch = form[i];
            if (is_number_char(ch)) {
                double value = 0.0;
                // A weight of 0 marks the integer part. For "12.5" the value goes 1, 12, then 12 +
                // 0.1 * 5. A further point resets the weight, so "1.2.3" reads as 1.2 + 0.3.
                double weight = 0.0;
                while (i < kFormSize && is_number_char(form[i])) {
                    if (form[i] == '.') {
                        weight = 0.1;
                    } else {
                        const double d = static_cast<double>(form[i] - '0');
                        if (weight == 0.0) {
                            value = value * 10.0 + d;
                        } else {
                            value = value + weight * d;
                            weight = weight * 0.1;
                        }
                    }
                    ++i;
                }
                push(Complex{value, 0.0});
                // The digit loop has already moved i past the number, so the increment at the
                // bottom must be skipped.
                continue;
            }
            switch (ch) {
                case 'z': push(z); break;
                case 'c': push(c); break;
                case 'x': push(Complex{z.re, 0.0}); break;
                // The imaginary part stays on the imaginary axis, so x + y adds back up to z; a
                // and b do the same for c.
                case 'y': push(Complex{0.0, z.im}); break;
                case 'a': push(Complex{c.re, 0.0}); break;
                case 'b': push(Complex{0.0, c.im}); break;
                case 'i': push(Complex{0.0, 1.0}); break;
                case 'n': push(Complex{static_cast<double>(power), 0.0}); break;
                case '+': {
                    // The right operand was pushed last and comes off first. The declarators run
                    // left to right, so swapping them would reverse subtraction and division.
                    const Complex B = pop(), A = pop();
                    push(Complex{A.re + B.re, A.im + B.im});
                    break;
                }
                case '-': {
                    const Complex B = pop(), A = pop();
                    push(Complex{A.re - B.re, A.im - B.im});
                    break;
                }
                case '*': {
                    const Complex B = pop(), A = pop();
                    push(Complex{A.re * B.re - A.im * B.im, A.im * B.re + A.re * B.im});
                    break;
                }
                case '/': {
                    const Complex B = pop(), A = pop();
                    const double d = B.re * B.re + B.im * B.im;
                    push(Complex{(A.re * B.re + A.im * B.im) / d, (A.im * B.re - A.re * B.im) / d});
                    break;
                }
                case '^': {
                    const Complex B = pop(), A = pop();
                    // Just the real part of the exponent is used.
                    push(raise(A, B.re));
                    break;
                }
                // This code and the next are postfix already: they act on the top value, and
                // is_operator does not list them, so rewrite leaves them behind their operand.
                case 178: {
                    const Complex T = pop();
                    push(Complex{T.re * T.re - T.im * T.im, (T.re + T.re) * T.im});
                    break;
                }
                case 179: {
                    const Complex T = pop();
                    const double u = 3.0 * T.re;
                    push(Complex{(T.re * T.re) * T.re - (u * T.im) * T.im, (u * T.re) * T.im - (T.im * T.im) * T.im});
                    break;
                }
                default: break;  // a byte without a meaning
            }
            ++i;
        }
        // The top value is the result, and anything below it is dropped by the reset at the next
        // call. An empty formula yields (0, 0).
        return pop();
    }
};

void render_formula(render_params& p) {
    Machine machine;
    // Refused text returns before the scan, leaving the planes and mean_iter as they were; a
    // formula_mode other than 0 or 1 does the same.
    if (!machine.prepare(p.formula_text, TAVRIN_FORMULA_ROOM)) return;
    const int16_t power = p.power;
    if (p.formula_mode == 0) {
        scan(p, [&](double& zr, double& zi, double, double, double x, double y) {
            const Complex next = machine.evaluate(Complex{zr, zi}, Complex{x, y}, power);
            zr = next.re;
            zi = next.im;
        });
    } else if (p.formula_mode == 1) {
        const Complex c{p.c_re, p.c_im};
        scan(p, [&](double& zr, double& zi, double, double, double, double) {
            const Complex next = machine.evaluate(Complex{zr, zi}, c, power);
            zr = next.re;
            zi = next.im;
        });
    }
}

}  // namespace

void render(render_params& p) {
    // Sign extension turns a negative type into a huge unsigned value, so one comparison rejects
    // both ends.
    const u32 type = unsigned_of(p.fractal_type);
    if (type > 6) return;
    if (type == 0 || type == 1) {
        const u32 power = unsigned_of(p.power);
        const int16_t signed_power = p.power;
        auto expo = [signed_power](double& zr, double& zi, double a, double b, double cr, double ci) {
            step_expo(zr, zi, a, b, cr, ci, signed_power);
        };
        if (type == 0) {
            // Negative powers also widen to huge values and take the expo branch, which holds them
            // at the fifth power. Powers 0 and 1 match no branch and draw nothing.
            if (power > 4) render_pixel_c(p, expo);
            else if (power == 2) render_pixel_c(p, step_square);
            else if (power == 3) render_pixel_c(p, step_cube);
            else if (power == 4) render_pixel_c(p, step_fourth);
        } else {
            if (power > 4) render_fixed_c(p, expo);
            else if (power == 2) render_fixed_c(p, step_square);
            else if (power == 3) render_fixed_c(p, step_cube);
            else if (power == 4) render_fixed_c(p, step_fourth);
        }
        return;
    }
    switch (type) {
        case 2: render_fixed_c(p, step_dragon); break;
        case 3: render_fixed_c(p, step_salamander); break;
        case 4: render_pixel_c(p, step_meteor); break;
        case 5: render_fixed_c(p, step_meteor); break;
        case 6: render_formula(p); break;
        default: break;
    }
}

std::optional<std::string> prepare(const char* text, std::size_t room) {
    Machine machine;
    if (!machine.prepare(text, room)) return std::nullopt;
    // The string ends at the first zero byte, which the blank removal keeps directly after the
    // last postfix byte.
    return std::string(reinterpret_cast<const char*>(machine.form));
}

Complex evaluate(const std::string& prepared, Complex z, Complex c, int16_t power) {
    Machine machine;
    std::memset(machine.form, 0, sizeof machine.form);
    // The text is taken as postfix and not rewritten. Copying at most 78 bytes leaves zeros at the
    // end of form to stop the evaluation.
    std::memcpy(machine.form, prepared.data(), std::min<std::size_t>(prepared.size(), kFormSize - 2));
    return machine.evaluate(z, c, power);
}

}  // namespace tavrin::reference
