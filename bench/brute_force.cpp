/*
 * Computes escape counts and special points in MPFR at a precision chosen from the view or from
 * the digits asked for. brute_force_counts iterates each pixel directly and shares the rows out
 * among threads. The point finders run Newton's method from a start given in double precision for
 * a fixed number of steps, with no test for convergence, so the start must already lie close to
 * the wanted root. Numbers go in and out as decimal text, and what text_of writes read() accepts,
 * so one finder's result can feed another. Big holds the values, and its helpers write to their
 * first argument.
 */
#include "brute_force.h"

#include <mpfr.h>

#include <cmath>
#include <stdexcept>
#include <thread>

namespace tavrin::deep_test {

namespace {

// A complex MPFR number with the few operations the tests need.
class Big {
public:
    // mpfr_init2 leaves a number as NaN, so both parts are set to +0 before use. The precision
    // stays with the number, and every later result is rounded to that of its destination.
    explicit Big(mpfr_prec_t bits) {
        mpfr_init2(re, bits);
        mpfr_init2(im, bits);
        mpfr_set_zero(re, 1);
        mpfr_set_zero(im, 1);
    }
    ~Big() {
        mpfr_clear(re);
        mpfr_clear(im);
    }
    // A copied mpfr_t would share its digits with the original, and both destructors would free
    // them.
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    mpfr_t re, im;
};

void set(Big& to, const Big& from) {
    mpfr_set(to.re, from.re, MPFR_RNDN);
    mpfr_set(to.im, from.im, MPFR_RNDN);
}

// to = a * b; `to` may be a or b.
void mul(Big& to, const Big& a, const Big& b, Big& scratch) {
    // The order makes aliasing work: the real part waits in scratch.re, to.im is first written
    // when the other imaginary product is already saved, and to.re comes last. scratch must be a
    // different number from the other three.
    mpfr_mul(scratch.re, a.re, b.re, MPFR_RNDN);
    mpfr_mul(scratch.im, a.im, b.im, MPFR_RNDN);
    mpfr_sub(scratch.re, scratch.re, scratch.im, MPFR_RNDN);
    mpfr_mul(scratch.im, a.re, b.im, MPFR_RNDN);
    mpfr_mul(to.im, a.im, b.re, MPFR_RNDN);
    mpfr_add(to.im, to.im, scratch.im, MPFR_RNDN);
    mpfr_set(to.re, scratch.re, MPFR_RNDN);
}

void add(Big& to, const Big& a, const Big& b) {
    mpfr_add(to.re, a.re, b.re, MPFR_RNDN);
    mpfr_add(to.im, a.im, b.im, MPFR_RNDN);
}

void sub(Big& to, const Big& a, const Big& b) {
    mpfr_sub(to.re, a.re, b.re, MPFR_RNDN);
    mpfr_sub(to.im, a.im, b.im, MPFR_RNDN);
}

// to = a / b
void div(Big& to, const Big& a, const Big& b, mpfr_prec_t bits) {
    // Multiplies by the conjugate and divides by the squared length: (1+2i)/(3+4i) becomes
    // (11+2i)/25 = 0.44+0.08i. `to` is written only after a and b were last read, so it may be
    // either. A zero b does not trap; it leaves infinities or NaN.
    Big conj(bits), num(bits), s(bits);
    mpfr_t d;
    mpfr_init2(d, bits);
    mpfr_set(conj.re, b.re, MPFR_RNDN);
    mpfr_neg(conj.im, b.im, MPFR_RNDN);
    mul(num, a, conj, s);
    mpfr_sqr(d, b.re, MPFR_RNDN);
    mpfr_fma(d, b.im, b.im, d, MPFR_RNDN);
    mpfr_div(to.re, num.re, d, MPFR_RNDN);
    mpfr_div(to.im, num.im, d, MPFR_RNDN);
    mpfr_clear(d);
}

// to = z^power
void power_of(Big& to, const Big& z, int power, Big& scratch) {
    set(to, z);
    // `to` must not be z, because each round multiplies by z again. Powers below 1 are not
    // handled: the result would be z itself.
    for (int k = 1; k < power; ++k) mul(to, to, z, scratch);
}

std::string text_of(mpfr_srcptr v, int digits) {
    mpfr_exp_t e = 0;
    // MPFR returns the digits with an implied point before the first one, and the exponent apart.
    // 12.5 at four digits comes as "1250" with exponent 2 and is written "0.1250e2"; the sign has
    // to be moved in front of the added "0.".
    char* s = mpfr_get_str(nullptr, &e, 10, static_cast<size_t>(digits), v, MPFR_RNDN);
    std::string m = s;
    mpfr_free_str(s);
    const bool negative = !m.empty() && m[0] == '-';
    if (negative) m.erase(0, 1);
    return (negative ? "-0." : "0.") + m + "e" + std::to_string(e);
}

// A decimal digit takes about 3.322 bits, rounded up here to 3.33, and 64 bits are added for
// rounding errors. 50 digits give 166 + 64 = 230 bits.
mpfr_prec_t bits_for(int digits) { return static_cast<mpfr_prec_t>(digits * 3.33) + 64; }

void read(mpfr_ptr to, const std::string& text) {
    if (mpfr_set_str(to, text.c_str(), 10, MPFR_RNDN) != 0) throw std::invalid_argument("not a number: " + text);
}

}  // namespace

std::vector<uint32_t> brute_force_counts(const BruteView& v, int threads) {
    // The pixel spacing's exponent plus a wide margin, read off the width.
    mpfr_t probe;
    // 64 bits are plenty, as only the exponent of the spacing is used.
    mpfr_init2(probe, 64);
    read(probe, v.width);
    mpfr_div_si(probe, probe, static_cast<long>(v.w), MPFR_RNDN);
    // MPFR's exponent e puts the value between 2^(e-1) and 2^e. A width of 1e-30 over 1000 pixels
    // gives a spacing of 1e-33, e = -109 and so 2 + 109 + 128 = 239 bits. The floor of 128 matters
    // only for spacings of 4 and more.
    const mpfr_prec_t bits = std::max<mpfr_prec_t>(128, 2 - mpfr_get_exp(probe) + 128);
    mpfr_clear(probe);

    std::vector<uint32_t> counts(static_cast<size_t>(v.w * v.h));
    // Worker k takes rows k, k + threads and so on, which spreads costly regions: of 8 rows,
    // worker 0 of 3 gets 0, 3 and 6. Each worker has its own MPFR numbers and writes only its own
    // rows, so no lock is needed.
    auto rows = [&](int64_t first, int64_t step) {
        Big centre(bits), c(bits), z(bits), zp(bits), s(bits);
        mpfr_t span_x, span_y, x_min, y_min, t, r2;
        for (mpfr_ptr p : {span_x, span_y, x_min, y_min, t, r2}) mpfr_init2(p, bits);
        read(centre.re, v.center_re);
        read(centre.im, v.center_im);
        read(span_x, v.width);
        mpfr_mul_si(span_y, span_x, static_cast<long>(v.h), MPFR_RNDN);
        mpfr_div_si(span_y, span_y, static_cast<long>(v.w), MPFR_RNDN);
        mpfr_div_2ui(t, span_x, 1, MPFR_RNDN);
        mpfr_sub(x_min, centre.re, t, MPFR_RNDN);
        mpfr_div_2ui(t, span_y, 1, MPFR_RNDN);
        mpfr_sub(y_min, centre.im, t, MPFR_RNDN);
        // Read even when the view is not a Julia set, so both texts must be numbers in either
        // case.
        Big julia_c(bits);
        read(julia_c.re, v.c_re);
        read(julia_c.im, v.c_im);
        for (int64_t r = first; r < v.h; r += step) {
            for (int64_t i = 0; i < v.w; ++i) {
                // x = x_min + i*(x_max - x_min)/W, y = y_min + (H-1-r)*(y_max - y_min)/H
                mpfr_mul_si(z.re, span_x, static_cast<long>(i), MPFR_RNDN);
                mpfr_div_si(z.re, z.re, static_cast<long>(v.w), MPFR_RNDN);
                mpfr_add(z.re, z.re, x_min, MPFR_RNDN);
                // Row 0 is the top, so it takes the largest y. Samples sit on the lower left
                // corner of their pixels: column 0 and the last row lie exactly on x_min and
                // y_min.
                mpfr_mul_si(z.im, span_y, static_cast<long>(v.h - 1 - r), MPFR_RNDN);
                mpfr_div_si(z.im, z.im, static_cast<long>(v.h), MPFR_RNDN);
                mpfr_add(z.im, z.im, y_min, MPFR_RNDN);
                // Outside Julia mode the orbit starts at the pixel itself, which is the value
                // after one step from zero; that is why n starts at 1.
                if (v.julia) set(c, julia_c); else set(c, z);
                uint64_t n = 1;
                for (;;) {
                    mpfr_sqr(r2, z.re, MPFR_RNDN);
                    mpfr_sqr(t, z.im, MPFR_RNDN);
                    mpfr_add(r2, r2, t, MPFR_RNDN);
                    // The count is the index of the first z with |z|^2 >= 4. For c = 1 the orbit
                    // is 1, 2 and the count 2. An orbit that stays inside stops at max_iter + 1,
                    // so 101 for a limit of 100.
                    if (n > v.max_iter || mpfr_cmp_ui(r2, 4) >= 0) break;
                    power_of(zp, z, v.power, s);
                    add(z, zp, c);
                    ++n;
                }
                counts[static_cast<size_t>(r * v.w + i)] = static_cast<uint32_t>(n);
            }
        }
        for (mpfr_ptr p : {span_x, span_y, x_min, y_min, t, r2}) mpfr_clear(p);
    };
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) pool.emplace_back(rows, k, threads);
    // The workers hold references to this function's locals, so all must end before it returns.
    for (auto& th : pool) th.join();
    mpfr_free_cache();
    return counts;
}

PointText misiurewicz_point(int power, int k, double re, double im, int digits) {
    const mpfr_prec_t bits = bits_for(digits);
    Big c(bits), z(bits), d(bits), zk(bits), dk(bits), w(bits), s(bits), g(bits), dg(bits), step(bits);
    mpfr_set_d(c.re, re, MPFR_RNDN);
    mpfr_set_d(c.im, im, MPFR_RNDN);
    // Each step doubles the digits: from double's 15 to `digits` and a few more.
    for (int iteration = 0; iteration < 30 + static_cast<int>(std::log2(digits + 16.0)); ++iteration) {
        // c moved in the last Newton step, so the orbit and its derivative by c start again from
        // zero.
        mpfr_set_zero(z.re, 1);
        mpfr_set_zero(z.im, 1);
        mpfr_set_zero(d.re, 1);
        mpfr_set_zero(d.im, 1);
        // At the top of round j, z is z_j. Round k saves z_k and then steps on, so after the loop
        // z is z_{k+1}. For power 2, k = 2 and c = -2 the orbit is 0, -2, 2, 2, and z_3 - z_2 is
        // zero as wanted.
        for (int j = 0; j <= k; ++j) {
            if (j == k) {
                set(zk, z);
                set(dk, d);
            }
            // d <- p z^(p-1) d + 1, z <- z^p + c
            power_of(w, z, power - 1, s);
            mpfr_mul_si(w.re, w.re, power, MPFR_RNDN);
            mpfr_mul_si(w.im, w.im, power, MPFR_RNDN);
            // The derivative goes first because it needs the old z, which the next lines replace.
            mul(d, w, d, s);
            mpfr_add_ui(d.re, d.re, 1, MPFR_RNDN);
            power_of(w, z, power, s);
            add(z, w, c);
        }
        sub(g, z, zk);
        sub(dg, d, dk);
        div(step, g, dg, bits);
        sub(c, c, step);
    }
    return {text_of(c.re, digits), text_of(c.im, digits)};
}

PointText julia_fixed_point(int power, const std::string& c_re, const std::string& c_im, double re, double im,
                            int digits) {
    const mpfr_prec_t bits = bits_for(digits);
    Big c(bits), z(bits), w(bits), s(bits), f(bits), df(bits), step(bits);
    read(c.re, c_re);
    read(c.im, c_im);
    mpfr_set_d(z.re, re, MPFR_RNDN);
    mpfr_set_d(z.im, im, MPFR_RNDN);
    // Here c stays fixed and z is the unknown, so the derivative is by z. The equation has as many
    // roots as its power, and the start decides which is found: with power 2 and c = 0 they are 0
    // and 1.
    for (int iteration = 0; iteration < 30 + static_cast<int>(std::log2(digits + 16.0)); ++iteration) {
        // f = z^p + c - z, f' = p z^(p-1) - 1
        power_of(w, z, power, s);
        add(f, w, c);
        sub(f, f, z);
        power_of(df, z, power - 1, s);
        mpfr_mul_si(df.re, df.re, power, MPFR_RNDN);
        mpfr_mul_si(df.im, df.im, power, MPFR_RNDN);
        mpfr_sub_ui(df.re, df.re, 1, MPFR_RNDN);
        div(step, f, df, bits);
        sub(z, z, step);
    }
    return {text_of(z.re, digits), text_of(z.im, digits)};
}

namespace {

// Newton's method on z_period(c) = 0 from c.
void settle_nucleus(Big& c, int period, mpfr_prec_t bits) {
    // Works on c in place. Period 2 has z_2 = c^2 + c: from -0.9 the value is -0.09, the
    // derivative -0.8, and the step takes c to -1.0125, on its way to -1. `bits` should be the
    // precision of c, as it also sets the number of steps, 12 + 7 for 230 bits.
    Big z(bits), d(bits), t(bits), s(bits), step(bits);
    for (int iteration = 0; iteration < 12 + static_cast<int>(std::log2(static_cast<double>(bits))); ++iteration) {
        mpfr_set_zero(z.re, 1);
        mpfr_set_zero(z.im, 1);
        mpfr_set_zero(d.re, 1);
        mpfr_set_zero(d.im, 1);
        for (int j = 0; j < period; ++j) {  // d <- 2 z d + 1, z <- z^2 + c
            mul(d, z, d, s);
            mpfr_mul_2ui(d.re, d.re, 1, MPFR_RNDN);
            mpfr_mul_2ui(d.im, d.im, 1, MPFR_RNDN);
            mpfr_add_ui(d.re, d.re, 1, MPFR_RNDN);
            mul(t, z, z, s);
            add(z, t, c);
        }
        div(step, z, d, bits);
        sub(c, c, step);
    }
}

}  // namespace

PointText minibrot_nucleus(const PointText& m, int first, double re, double im, int period, int digits) {
    const mpfr_prec_t bits = bits_for(digits);
    Big cm(bits), before(bits), now(bits), a(bits), b(bits), t(bits);
    read(cm.re, m.re);
    read(cm.im, m.im);
    mpfr_set_d(now.re, re, MPFR_RNDN);
    mpfr_set_d(now.im, im, MPFR_RNDN);
    // The walk starts from a settled nucleus, since each guess is built on the distances of
    // earlier ones from m. If period is not above first, the loop is skipped and this one is
    // returned.
    settle_nucleus(now, first, bits);
    set(before, cm);
    for (int p = first + 1; p <= period; ++p) {
        // c_{p+1} - m = (c_p - m)^2 / (c_{p-1} - m), the ratio kept
        sub(a, now, cm);
        // In the first round `before` is still m and this distance is zero, so the general formula
        // would divide by zero; the branch below avoids that.
        sub(b, before, cm);
        set(before, now);
        if (p == first + 1) {
            // One nucleus known: the ratio is the multiplier's inverse, near 1/3.087.
            mpfr_div_d(a.re, a.re, 3.087, MPFR_RNDN);
            mpfr_div_d(a.im, a.im, 3.087, MPFR_RNDN);
            add(now, cm, a);
        } else {
            // Continues the geometric sequence: distances 0.09 and then 0.03 give 0.03^2 / 0.09 =
            // 0.01. `now` can serve as scratch because its value is already held in `before` and
            // it is overwritten by the new guess.
            mul(t, a, a, now);
            div(a, t, b, bits);
            add(now, cm, a);
        }
        // Settling every period on the way keeps the next guess near its root; guessing straight
        // ahead to the last one would pile up the error of the ratio.
        settle_nucleus(now, p, bits);
    }
    return {text_of(now.re, digits), text_of(now.im, digits)};
}

std::string sum_text(const std::string& a, const std::string& b, int digits) {
    // The two parts of one Big serve as two real numbers here. `digits` must span both addends: at
    // 10 digits there are 97 bits, and 1e-40 added to 1 would vanish.
    Big x(bits_for(digits));
    read(x.re, a);
    read(x.im, b);
    mpfr_add(x.re, x.re, x.im, MPFR_RNDN);
    return text_of(x.re, digits);
}

}  // namespace tavrin::deep_test
