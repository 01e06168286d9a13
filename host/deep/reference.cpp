#include "deep/reference.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tavrin::deep {

namespace {

// Bits past the pixel spacing's exponent that the orbit carries: rounding
// there stays far below a pixel along any orbit the bound allows.
constexpr mpfr_prec_t kMarginBits = 64;
// A step of the tables holds while the terms it drops stay within double's
// rounding of the ones it keeps.
constexpr double kEpsilon = 0x1p-53;
// The longest prefix table kept: 2^16 entries, 6.8 MB with both number types.
constexpr size_t kMaxPrefix = size_t{1} << 16;
// Spacings below 2^-960 leave no room in double for the differences' own
// rounding: such pictures start every pixel in the exponent type.
constexpr long kDoubleSpacingExponent = -960;

void read_decimal(mpfr_ptr to, const std::string& text, const char* what) {
    if (text.empty() || mpfr_set_str(to, text.c_str(), 10, MPFR_RNDN) != 0 || !mpfr_number_p(to)) {
        throw std::invalid_argument(std::string(what) + " \"" + text + "\" is not a decimal number");
    }
}

FloatExp exp_of(mpfr_srcptr v) {
    if (mpfr_zero_p(v)) return {};
    long e = 0;
    const double m = mpfr_get_d_2exp(&e, v, MPFR_RNDN);
    return make_exp(m, e);
}

ComplexExp complex_exp_of(mpfr_srcptr re, mpfr_srcptr im) {
    const FloatExp r = exp_of(re), i = exp_of(im);
    const int64_t e = std::max(r.e, i.e);
    if (e == kZeroExponent) return {};
    return make_exp(detail::scaled(r.m, r.e - e), detail::scaled(i.m, i.e - e), e);
}

// w = z^power (power >= 2) by repeated multiplication, in the precision of w.
struct ComplexPower {
    explicit ComplexPower(mpfr_prec_t bits) : a(bits), b(bits), t(bits), u(bits) {}
    Mpfr a, b, t, u;

    void square_plus(mpfr_ptr zr, mpfr_ptr zi, int power, mpfr_srcptr cr, mpfr_srcptr ci) {
        if (power == 2) {
            mpfr_sqr(a.get(), zr, MPFR_RNDN);
            mpfr_sqr(b.get(), zi, MPFR_RNDN);
            mpfr_mul(zi, zi, zr, MPFR_RNDN);
            mpfr_mul_2ui(zi, zi, 1, MPFR_RNDN);
            mpfr_add(zi, zi, ci, MPFR_RNDN);
            mpfr_sub(zr, a.get(), b.get(), MPFR_RNDN);
            mpfr_add(zr, zr, cr, MPFR_RNDN);
            return;
        }
        mpfr_set(a.get(), zr, MPFR_RNDN);
        mpfr_set(b.get(), zi, MPFR_RNDN);
        for (int k = 1; k < power; ++k) {  // (a, b) <- (a, b) * z
            mpfr_mul(t.get(), a.get(), zr, MPFR_RNDN);
            mpfr_mul(u.get(), b.get(), zi, MPFR_RNDN);
            mpfr_sub(t.get(), t.get(), u.get(), MPFR_RNDN);
            mpfr_mul(u.get(), a.get(), zi, MPFR_RNDN);
            mpfr_fma(b.get(), b.get(), zr, u.get(), MPFR_RNDN);
            mpfr_swap(a.get(), t.get());
        }
        mpfr_add(zr, a.get(), cr, MPFR_RNDN);
        mpfr_add(zi, b.get(), ci, MPFR_RNDN);
    }
};

// The orbit from (z0r, z0i) under z^power + c, until it escapes (that point
// kept), comes back bit for bit to a point it had, or `length` points are
// kept. A step is a pure function of the MPFR point, so an orbit that comes
// back repeats forever: it is kept up to the first return, Z_{s+p} == Z_s,
// and pixels go on from s when they reach it (the interior views of a
// minibrot, whose nucleus' orbit returns at once, keep one period).
void iterate_orbit(Orbit& orbit, mpfr_srcptr z0r, mpfr_srcptr z0i, mpfr_srcptr cr, mpfr_srcptr ci,
                   int power, int64_t length, mpfr_prec_t bits) {
    Mpfr zr(bits), zi(bits), r2(bits), t(bits), kept_r(bits), kept_i(bits);
    ComplexPower step(bits);
    mpfr_set(zr.get(), z0r, MPFR_RNDN);
    mpfr_set(zi.get(), z0i, MPFR_RNDN);
    orbit.z.reserve(static_cast<size_t>(std::min<int64_t>(length, 1 << 20)));
    // Brent's way: the point kept at index 1, 2, 4, 8 ... is compared with
    // every later one; a return found at k from kept index j has period k - j.
    int64_t kept = -1, period = 0;
    for (int64_t k = 0; k < length; ++k) {
        if (kept >= 0 && mpfr_equal_p(zr.get(), kept_r.get()) && mpfr_equal_p(zi.get(), kept_i.get())) {
            period = k - kept;
            orbit.z.push_back({mpfr_get_d(zr.get(), MPFR_RNDN), mpfr_get_d(zi.get(), MPFR_RNDN)});
            orbit.zx.push_back(complex_exp_of(zr.get(), zi.get()));
            break;
        }
        if ((k & (k - 1)) == 0) {
            mpfr_set(kept_r.get(), zr.get(), MPFR_RNDN);
            mpfr_set(kept_i.get(), zi.get(), MPFR_RNDN);
            kept = k;
        }
        orbit.z.push_back({mpfr_get_d(zr.get(), MPFR_RNDN), mpfr_get_d(zi.get(), MPFR_RNDN)});
        orbit.zx.push_back(complex_exp_of(zr.get(), zi.get()));
        mpfr_sqr(r2.get(), zr.get(), MPFR_RNDN);
        mpfr_sqr(t.get(), zi.get(), MPFR_RNDN);
        mpfr_add(r2.get(), r2.get(), t.get(), MPFR_RNDN);
        if (mpfr_cmp_ui(r2.get(), 4) >= 0) break;
        step.square_plus(zr.get(), zi.get(), power, cr, ci);
    }
    if (period == 0) {
        orbit.z.shrink_to_fit();
        orbit.zx.shrink_to_fit();
        return;
    }
    // The first return: walk the orbit from 0 beside the one p steps ahead
    // until they meet.
    Mpfr ar(bits), ai(bits);
    mpfr_set(ar.get(), z0r, MPFR_RNDN);
    mpfr_set(ai.get(), z0i, MPFR_RNDN);
    mpfr_set(zr.get(), z0r, MPFR_RNDN);
    mpfr_set(zi.get(), z0i, MPFR_RNDN);
    for (int64_t k = 0; k < period; ++k) step.square_plus(zr.get(), zi.get(), power, cr, ci);
    int64_t start = 0;
    while (!(mpfr_equal_p(zr.get(), ar.get()) && mpfr_equal_p(zi.get(), ai.get()))) {
        step.square_plus(ar.get(), ai.get(), power, cr, ci);
        step.square_plus(zr.get(), zi.get(), power, cr, ci);
        ++start;
    }
    orbit.z.resize(static_cast<size_t>(start + period + 1));
    orbit.zx.resize(static_cast<size_t>(start + period + 1));
    orbit.z.shrink_to_fit();
    orbit.zx.shrink_to_fit();
    orbit.cycle_start = start;
}

BilinearDouble with_doubles(const BilinearStep& s) {
    auto fits = [](int64_t e) { return e == kZeroExponent || (e > -1000 && e < 1000); };
    BilinearDouble d;
    if (fits(s.a.e) && fits(s.b.e) && fits(s.r2.e) && s.r2.m > 0.0) {
        d.a = to_double(s.a);
        d.b = to_double(s.b);
        d.r2 = to_double(s.r2);
    }
    return d;
}

BilinearStep single_step(const ComplexExp& z, int power, bool takes_dc) {
    ComplexExp a = make_exp(static_cast<double>(power), 0.0, 0);
    for (int k = 1; k < power; ++k) a = a * z;
    const FloatExp r = magnitude(z) * make_exp(kEpsilon / static_cast<double>(power - 1));
    BilinearStep s;
    s.a = a;
    s.b = takes_dc ? make_exp(1.0, 0.0, 0) : ComplexExp{};
    s.r2 = r * r;
    return s;
}

// x then y: z -> ay*(ax*z + bx*dc) + by*dc, for |z| small enough that x
// holds and that x's result is small enough for y, whatever the pixel's dc.
BilinearStep merge(const BilinearStep& x, const BilinearStep& y, FloatExp dc_max) {
    BilinearStep s;
    s.a = y.a * x.a;
    s.b = y.a * x.b + y.b;
    const FloatExp ax = magnitude(x.a);
    const FloatExp rx = sqrt(x.r2), ry = sqrt(y.r2);
    const FloatExp reach = magnitude(x.b) * dc_max;
    FloatExp r{};
    if (ax.m > 0.0 && reach < ry) r = (ry - reach) / ax;
    if (rx < r) r = rx;
    s.r2 = r * r;
    return s;
}

void build_tables(Orbit& orbit, int64_t base, int power, bool takes_dc, FloatExp dc_max, bool keep_exponent) {
    orbit.base = base;
    const int64_t steps = orbit.last() - base;  // single steps from base .. last - 1
    if (steps < 2) return;
    std::vector<BilinearStep> below(static_cast<size_t>(steps));
    for (int64_t k = 0; k < steps; ++k) below[k] = single_step(orbit.zx[base + k], power, takes_dc);
    // The prefixes from where pixels come back to, the cycle's start or base;
    // past kMaxPrefix the levels serve as well, and memory stays bounded.
    orbit.prefix_start = std::max(base, orbit.cycle_start);
    const auto from = static_cast<size_t>(orbit.prefix_start - base);
    const size_t end = std::min(below.size(), from + kMaxPrefix);
    BilinearStep run = below[from];
    for (size_t k = from; k < end; ++k) {
        if (k > from) run = merge(run, below[k], dc_max);
        // Kept shrinking in doubles too (an entry past double's range is 0
        // and so are all after it), so that the longest that holds is one
        // boundary.
        BilinearDouble d = with_doubles(run);
        if (!orbit.prefix_double.empty()) d.r2 = std::min(d.r2, orbit.prefix_double.back().r2);
        orbit.prefix_double.push_back(d);
        if (keep_exponent) orbit.prefix.push_back(run);
    }
    while (below.size() >= 2) {
        std::vector<BilinearStep> level(below.size() / 2);
        for (size_t j = 0; j < level.size(); ++j) level[j] = merge(below[2 * j], below[2 * j + 1], dc_max);
        std::vector<BilinearDouble> doubles(level.size());
        std::transform(level.begin(), level.end(), doubles.begin(), with_doubles);
        orbit.levels_double.push_back(std::move(doubles));
        below = std::move(level);
        if (keep_exponent) orbit.levels.push_back(below);
    }
}

int64_t bytes_of(const Orbit& o) {
    int64_t b = static_cast<int64_t>(o.z.capacity() * sizeof(Complex) + o.zx.capacity() * sizeof(ComplexExp));
    for (const auto& l : o.levels) b += static_cast<int64_t>(l.capacity() * sizeof(BilinearStep));
    for (const auto& l : o.levels_double) b += static_cast<int64_t>(l.capacity() * sizeof(BilinearDouble));
    b += static_cast<int64_t>(o.prefix.capacity() * sizeof(BilinearStep) +
                              o.prefix_double.capacity() * sizeof(BilinearDouble));
    return b;
}

int64_t entries_of(const Orbit& o) {
    int64_t n = 0;
    for (const auto& l : o.levels_double) n += static_cast<int64_t>(l.size());
    n += static_cast<int64_t>(o.prefix_double.size());
    return n;
}

mpfr_prec_t precision_for(const DeepPicture& p) {
    // Only the exponents matter here, but bounds that differ far down
    // their digits need every digit for their difference.
    const mpfr_prec_t bits =
        p.x_min.empty() ? 64 : static_cast<mpfr_prec_t>(std::max(p.x_min.size(), p.x_max.size()) * 4 + 64);
    Mpfr span(bits), c(64);
    if (!p.x_min.empty()) {
        Mpfr hi(bits);
        read_decimal(span.get(), p.x_min, "x_min");
        read_decimal(hi.get(), p.x_max, "x_max");
        mpfr_sub(span.get(), hi.get(), span.get(), MPFR_RNDN);
        mpfr_abs(c.get(), hi.get(), MPFR_RNDN);
    } else {
        read_decimal(span.get(), p.width, "width");
        read_decimal(c.get(), p.center_re, "centre");
        mpfr_abs(c.get(), c.get(), MPFR_RNDN);
    }
    if (mpfr_sgn(span.get()) <= 0) throw std::invalid_argument("the view's width must be above 0");
    mpfr_div_si(span.get(), span.get(), static_cast<long>(p.pixels_wide), MPFR_RNDN);
    const long spacing = mpfr_get_exp(span.get());
    const long top = mpfr_zero_p(c.get()) ? 1 : std::max<long>(1, mpfr_get_exp(c.get()));
    return std::max<mpfr_prec_t>(64, static_cast<mpfr_prec_t>(top - spacing) + kMarginBits);
}

}  // namespace

DeepReference::DeepReference(const DeepPicture& p, const DeepOptions& o)
    : picture(p),
      options(o),
      precision(precision_for(p)),
      working(precision + 32),
      x_min(working),
      y_min(working),
      span_x(working),
      span_y(working),
      center_re(working),
      center_im(working) {
    const auto start = std::chrono::steady_clock::now();
    if (p.power < 2 || p.power > kMaxPower) {
        throw std::invalid_argument("the deep engine takes powers from 2 to " + std::to_string(kMaxPower));
    }
    if (p.pixels_wide < 1 || p.pixels_high < 1) throw std::invalid_argument("the picture has no pixels");
    const long W = static_cast<long>(p.pixels_wide), H = static_cast<long>(p.pixels_high);
    if (!p.x_min.empty()) {
        Mpfr hi(working);
        read_decimal(x_min.get(), p.x_min, "x_min");
        read_decimal(hi.get(), p.x_max, "x_max");
        mpfr_sub(span_x.get(), hi.get(), x_min.get(), MPFR_RNDN);
        read_decimal(y_min.get(), p.y_min, "y_min");
        read_decimal(hi.get(), p.y_max, "y_max");
        mpfr_sub(span_y.get(), hi.get(), y_min.get(), MPFR_RNDN);
        if (mpfr_sgn(span_y.get()) <= 0) throw std::invalid_argument("the view's height must be above 0");
        mpfr_div_2ui(center_re.get(), span_x.get(), 1, MPFR_RNDN);
        mpfr_add(center_re.get(), center_re.get(), x_min.get(), MPFR_RNDN);
        mpfr_div_2ui(center_im.get(), span_y.get(), 1, MPFR_RNDN);
        mpfr_add(center_im.get(), center_im.get(), y_min.get(), MPFR_RNDN);
    } else {
        read_decimal(center_re.get(), p.center_re, "centre's real part");
        read_decimal(center_im.get(), p.center_im, "centre's imaginary part");
        read_decimal(span_x.get(), p.width, "width");
        mpfr_mul_si(span_y.get(), span_x.get(), H, MPFR_RNDN);
        mpfr_div_si(span_y.get(), span_y.get(), W, MPFR_RNDN);
        mpfr_div_2ui(x_min.get(), span_x.get(), 1, MPFR_RNDN);
        mpfr_sub(x_min.get(), center_re.get(), x_min.get(), MPFR_RNDN);
        mpfr_div_2ui(y_min.get(), span_y.get(), 1, MPFR_RNDN);
        mpfr_sub(y_min.get(), center_im.get(), y_min.get(), MPFR_RNDN);
    }

    binomial[0] = 1.0;
    for (int j = 1; j <= p.power; ++j) binomial[j] = binomial[j - 1] * (p.power - j + 1) / j;

    // The farthest pixel from the centre: half the view's diagonal.
    Mpfr half(64), t(64);
    mpfr_div_2ui(half.get(), span_x.get(), 1, MPFR_RNDU);
    mpfr_sqr(half.get(), half.get(), MPFR_RNDU);
    mpfr_div_2ui(t.get(), span_y.get(), 1, MPFR_RNDU);
    mpfr_sqr(t.get(), t.get(), MPFR_RNDU);
    mpfr_add(half.get(), half.get(), t.get(), MPFR_RNDU);
    mpfr_sqrt(half.get(), half.get(), MPFR_RNDU);
    const FloatExp dc_max = exp_of(half.get());

    mpfr_div_si(t.get(), span_x.get(), W, MPFR_RNDN);
    differences_fit_double = !o.exponent || mpfr_get_exp(t.get()) > kDoubleSpacingExponent;

    // Mandelbrot counts n sit at orbit index n, up to max_iter + 1; Julia's
    // at n - 1.
    const int64_t length = static_cast<int64_t>(p.max_iter) + 2;
    Mpfr zero(precision), cr(precision), ci(precision);
    mpfr_set_zero(zero.get(), 1);
    if (p.family == DeepFamily::mandelbrot) {
        mpfr_set(cr.get(), center_re.get(), MPFR_RNDN);
        mpfr_set(ci.get(), center_im.get(), MPFR_RNDN);
        iterate_orbit(main, zero.get(), zero.get(), cr.get(), ci.get(), p.power, length, precision);
        if (o.bilinear) build_tables(main, 1, p.power, true, dc_max, !differences_fit_double);
    } else {
        read_decimal(cr.get(), p.c_re, "constant's real part");
        read_decimal(ci.get(), p.c_im, "constant's imaginary part");
        Mpfr z0r(precision), z0i(precision);
        mpfr_set(z0r.get(), center_re.get(), MPFR_RNDN);
        mpfr_set(z0i.get(), center_im.get(), MPFR_RNDN);
        iterate_orbit(main, z0r.get(), z0i.get(), cr.get(), ci.get(), p.power, length, precision);
        iterate_orbit(critical, zero.get(), zero.get(), cr.get(), ci.get(), p.power, length, precision);
        if (o.bilinear) {
            build_tables(main, 0, p.power, false, dc_max, !differences_fit_double);
            build_tables(critical, 1, p.power, false, dc_max, !differences_fit_double);
        }
    }

    if (differences_fit_double) {
        // Only the tables' building read the orbits with their own exponent.
        std::vector<ComplexExp>().swap(main.zx);
        std::vector<ComplexExp>().swap(critical.zx);
    }
    stats.precision_bits = static_cast<int>(precision);
    stats.orbit_length = static_cast<int64_t>(main.z.size() + critical.z.size());
    stats.table_entries = entries_of(main) + entries_of(critical);
    stats.bytes = bytes_of(main) + bytes_of(critical);
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::shared_ptr<const DeepReference> make_reference(const DeepPicture& picture, const DeepOptions& options) {
    return std::make_shared<const DeepReference>(picture, options);
}

ReferenceStats stats_of(const DeepReference& reference) { return reference.stats; }
const DeepPicture& picture_of(const DeepReference& reference) { return reference.picture; }

}  // namespace tavrin::deep
