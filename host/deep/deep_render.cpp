// Blocks of a deep picture: each pixel iterates its difference from the
// reference orbit, skipping runs by the bilinear tables, rebasing onto the
// start of the orbit whenever its own point comes nearer to 0 than its
// difference, first with floats of their own exponent and, once the
// difference has grown into double's range, with doubles.
#include <algorithm>
#include <bit>
#include <vector>

#include "deep/reference.h"
#include "kernels/colour_wheel.h"
#include "render/parallel_for.h"

namespace tavrin::deep {

namespace {

// A difference above 2^-600 continues in doubles: the pixel's own dc, at
// most 2^-950 there, no longer changes it within double's rounding.
constexpr int64_t kDoubleFromExponent = -600;
// The fall of |derivative|^2 from its peak at which an orbit counts as
// attracted.
constexpr double kAttracting = 1e-24;

inline ComplexExp twice(const ComplexExp& z) { return {z.re, z.im, z.e == kZeroExponent ? z.e : z.e + 1}; }
inline Complex twice(Complex z) { return {z.re + z.re, z.im + z.im}; }
inline ComplexExp times(const ComplexExp& z, double s) { return z * make_exp(s); }
inline Complex times(Complex z, double s) { return {z.re * s, z.im * s}; }
inline void one(ComplexExp& z) { z = make_exp(1.0, 0.0, 0); }
inline void one(Complex& z) { z = {1.0, 0.0}; }
inline bool smaller(FloatExp a, FloatExp b) { return a < b; }
inline bool smaller(double a, double b) { return a < b; }

// (Z + z)^p - Z^p, by Horner's rule in z over the binomial expansion.
template <typename T>
T difference_step(const T& Z, const T& z, int power, const double* binomial) {
    if (power == 2) return (twice(Z) + z) * z;
    T zpow[kMaxPower];  // zpow[k] = Z^k
    zpow[1] = Z;
    for (int k = 2; k < power; ++k) zpow[k] = zpow[k - 1] * Z;
    T q;
    one(q);
    for (int j = power - 1; j >= 1; --j) q = q * z + times(zpow[power - j], binomial[j]);
    return q * z;
}

// Where a pixel stands: its count n, its index m on `orbit` and its
// difference from that orbit, in one of the two number types.
struct PixelState {
    const Orbit* orbit;
    int64_t m;
    uint64_t n;
    // The orbit's derivative by its own point since it went into doubles,
    // looked at after 1, 2, 4, ... steps. Fallen by kAttracting from its
    // largest look at two looks in a row, and shrinking between them, the
    // pixel sits in an attracting cycle's basin and never escapes; one pass
    // near 0 alone is not enough, as the derivative grows again after it.
    Complex d{1.0, 0.0};
    double last_look = HUGE_VAL, peak = 1.0;
    bool last_fallen = false;
    uint64_t since_look = 0, lap = 1;
};

class PixelLoop {
public:
    explicit PixelLoop(const DeepReference& r)
        : ref_(r),
          bound_(r.picture.max_iter),
          power_(r.picture.power),
          mandelbrot_(r.picture.family == DeepFamily::mandelbrot) {}

    // The count of the pixel at difference d from the reference point.
    uint32_t count(const ComplexExp& d) const {
        PixelState s{&ref_.main, mandelbrot_ ? 1 : 0, 1};
        const ComplexExp dc = mandelbrot_ ? d : ComplexExp{};
        ComplexExp zx = d;
        if (!ref_.differences_fit_double) {
            if (run<ComplexExp>(s, zx, dc, /*until_double=*/true)) return static_cast<uint32_t>(s.n);
        }
        Complex z = to_double(zx);
        run<Complex>(s, z, to_double(dc), false);
        return static_cast<uint32_t>(s.n);
    }

private:
    static const Complex& point(const Orbit& o, int64_t m, Complex) { return o.z[static_cast<size_t>(m)]; }
    static const ComplexExp& point(const Orbit& o, int64_t m, const ComplexExp&) {
        return o.zx[static_cast<size_t>(m)];
    }
    static bool outgrown(const ComplexExp& z) { return z.e > kDoubleFromExponent; }
    static bool outgrown(Complex) { return false; }
    static Complex full_value(Complex Z, Complex z) { return Z + z; }
    static Complex full_value(Complex Z, const ComplexExp& z) { return Z + to_double(z); }

    // Applies the longest table step that holds at s.m and fits under the
    // bound; false if none does.
    bool skip(PixelState& s, ComplexExp& z, const ComplexExp& dc) const {
        const auto& levels = s.orbit->levels;
        const FloatExp r2 = norm(z);
        const int64_t k = s.m - s.orbit->base;
        if (k < 0) return false;
        const int top = std::min(k == 0 ? 64 : std::countr_zero(static_cast<uint64_t>(k)), static_cast<int>(levels.size()));
        for (int l = top; l >= 1; --l) {
            const auto& level = levels[static_cast<size_t>(l - 1)];
            const auto j = static_cast<size_t>(k >> l);
            if (j >= level.size()) continue;
            const uint64_t steps = uint64_t{1} << l;
            if (s.n + steps > uint64_t{bound_} + 1) continue;
            const BilinearStep& b = level[j];
            if (!smaller(r2, b.r2)) continue;
            z = b.a * z + b.b * dc;
            s.m += static_cast<int64_t>(steps);
            s.n += steps;
            return true;
        }
        return false;
    }
    bool skip(PixelState& s, Complex& z, Complex dc) const {
        const auto& levels = s.orbit->levels;
        const double r2 = norm(z);
        const int64_t k = s.m - s.orbit->base;
        if (k < 0) return false;
        const int top = std::min(k == 0 ? 64 : std::countr_zero(static_cast<uint64_t>(k)), static_cast<int>(levels.size()));
        for (int l = top; l >= 1; --l) {
            const auto& level = levels[static_cast<size_t>(l - 1)];
            const auto j = static_cast<size_t>(k >> l);
            if (j >= level.size()) continue;
            const uint64_t steps = uint64_t{1} << l;
            if (s.n + steps > uint64_t{bound_} + 1) continue;
            const BilinearStep& b = level[j];
            if (!(r2 < b.rd2)) continue;
            z = b.ad * z + b.bd * dc;
            s.d = b.ad * s.d;
            keep_finite(s);
            s.m += static_cast<int64_t>(steps);
            s.n += steps;
            return true;
        }
        return false;
    }

    // Iterates until the pixel is done (true) or, with until_double, its
    // difference has grown into double's range (false).
    template <typename T>
    bool run(PixelState& s, T& z, const T& dc, bool until_double) const {
        const DeepOptions& o = ref_.options;
        for (;;) {
            if (until_double && outgrown(z)) return false;
            const Orbit& orbit = *s.orbit;
            const Complex w = full_value(orbit.z[static_cast<size_t>(s.m)], z);
            if (!(std::fabs(norm(w)) < 4.0)) return true;  // escaped; NaN fails too
            if (s.n > bound_) return true;
            if (!until_double && o.cycles && attracted(s)) break;
            if (s.m == orbit.last()) {
                // The reference ends (it escaped): only rebasing goes on.
                if (!o.rebase) return true;
                rebase(s, z);
                continue;
            }
            const T& Z = point(orbit, s.m, z);
            if (o.rebase && smaller(norm(Z + z), norm(z))) {
                rebase(s, z);
                continue;
            }
            if (o.bilinear && skip(s, z, dc)) continue;
            if (!until_double && o.cycles) carry(s, w);
            z = difference_step(Z, z, power_, ref_.binomial) + dc;
            ++s.m;
            ++s.n;
        }
        s.n = uint64_t{bound_} + 1;  // a cycle: at the bound, as iterating on would end
        return true;
    }

    // The pixel's own point becomes its difference from index 0 (where the
    // orbit it follows is 0).
    template <typename T>
    void rebase(PixelState& s, T& z) const {
        z = point(*s.orbit, s.m, z) + z;
        s.orbit = &ref_.rebased_orbit();
        s.m = 0;
    }

    static bool attracted(PixelState& s) {
        if (++s.since_look != s.lap) return false;
        s.since_look = 0;
        s.lap *= 2;
        const double now = norm(s.d);
        const bool fallen = now < kAttracting * s.peak;
        if (fallen && s.last_fallen && now < s.last_look) return true;
        s.peak = std::max(s.peak, now);
        s.last_look = now;
        s.last_fallen = fallen;
        return false;
    }
    // The derivative through one step from the point w, or a table's run.
    void carry(PixelState& s, Complex w) const {
        Complex f = w;
        for (int k = 2; k < power_; ++k) f = f * w;
        s.d = times(f * s.d, static_cast<double>(power_));
        keep_finite(s);
    }
    // Only the derivative's fall from its peak matters: scale all three
    // down together before the derivative could overflow between looks.
    static void keep_finite(PixelState& s) {
        if (!(norm(s.d) > 1e200)) return;
        s.d = times(s.d, 1e-100);
        s.peak *= 1e-200;
        s.last_look *= 1e-200;
    }
    static void carry(PixelState&, const ComplexExp&) {}

    const DeepReference& ref_;
    const uint32_t bound_;
    const int power_;
    const bool mandelbrot_;
};

// x_min + i*(x_max - x_min)/W - centre, for the columns of a block (and
// the rows likewise, from the bottom), each rounded once.
std::vector<FloatExp> offsets(const DeepReference& r, mpfr_srcptr low, mpfr_srcptr span, mpfr_srcptr centre,
                              int64_t first, int count, int64_t pixels, bool bottom_up) {
    std::vector<FloatExp> out(static_cast<size_t>(count));
    Mpfr v(r.working);
    for (int k = 0; k < count; ++k) {
        const int64_t i = bottom_up ? pixels - 1 - (first + k) : first + k;
        mpfr_mul_si(v.get(), span, static_cast<long>(i), MPFR_RNDN);
        mpfr_div_si(v.get(), v.get(), static_cast<long>(pixels), MPFR_RNDN);
        mpfr_add(v.get(), v.get(), low, MPFR_RNDN);
        mpfr_sub(v.get(), v.get(), centre, MPFR_RNDN);
        if (mpfr_zero_p(v.get())) {
            out[static_cast<size_t>(k)] = {};
            continue;
        }
        long e = 0;
        const double m = mpfr_get_d_2exp(&e, v.get(), MPFR_RNDN);
        out[static_cast<size_t>(k)] = make_exp(m, e);
    }
    return out;
}

ComplexExp complex_of(FloatExp re, FloatExp im) {
    const int64_t e = std::max(re.e, im.e);
    if (e == kZeroExponent) return {};
    return make_exp(detail::scaled(re.m, re.e - e), detail::scaled(im.m, im.e - e), e);
}

}  // namespace

uint64_t render_block(const DeepReference& r, const DeepBlock& b, uint32_t* counts, unsigned char* rgb) {
    const DeepPicture& p = r.picture;
    const auto xs = offsets(r, r.x_min.get(), r.span_x.get(), r.center_re.get(), b.col0, b.width, p.pixels_wide, false);
    const auto ys = offsets(r, r.y_min.get(), r.span_y.get(), r.center_im.get(), b.row0, b.height, p.pixels_high, true);
    const PixelLoop loop(r);
    const BlockView wheel{0, 0, 0, p.max_iter, p.color_period > 0 ? p.color_period : 1, p.shift_even, p.shift_odd,
                          nullptr, nullptr, nullptr};
    uint64_t sum = 0;
    for (int row = 0; row < b.height; ++row) {
        for (int col = 0; col < b.width; ++col) {
            const uint32_t n = loop.count(complex_of(xs[static_cast<size_t>(col)], ys[static_cast<size_t>(row)]));
            const size_t at = static_cast<size_t>(row) * static_cast<size_t>(b.width) + static_cast<size_t>(col);
            counts[at] = n;
            sum += n;
            if (!rgb) continue;
            const Colour c = n >= p.max_iter ? Colour{true, 0, 0, 0} : wheel_colour(wheel, n);
            if (!c.writes) continue;
            rgb[3 * at] = c.r;
            rgb[3 * at + 1] = c.g;
            rgb[3 * at + 2] = c.b;
        }
    }
    return sum;
}

uint64_t render_picture(const DeepReference& r, int threads, int tile, uint32_t* counts, unsigned char* rgb) {
    const int64_t W = r.picture.pixels_wide, H = r.picture.pixels_high;
    const int64_t cols = (W + tile - 1) / tile, bands = (H + tile - 1) / tile;
    std::vector<uint64_t> sums(static_cast<size_t>(cols * bands));
    host::parallel_for(cols * bands, threads, [&](int64_t i, int) {
        DeepBlock b{(i % cols) * tile, (i / cols) * tile, 0, 0};
        b.width = static_cast<int>(std::min<int64_t>(tile, W - b.col0));
        b.height = static_cast<int>(std::min<int64_t>(tile, H - b.row0));
        std::vector<uint32_t> c(static_cast<size_t>(b.width) * static_cast<size_t>(b.height));
        std::vector<unsigned char> px(rgb ? c.size() * 3 : 0);
        for (int y = 0; y < b.height && rgb; ++y) {
            std::copy_n(rgb + ((b.row0 + y) * W + b.col0) * 3, b.width * 3, px.data() + static_cast<size_t>(y) * b.width * 3);
        }
        sums[static_cast<size_t>(i)] = render_block(r, b, c.data(), rgb ? px.data() : nullptr);
        for (int y = 0; y < b.height; ++y) {
            std::copy_n(c.data() + static_cast<size_t>(y) * b.width, b.width, counts + (b.row0 + y) * W + b.col0);
            if (rgb) {
                std::copy_n(px.data() + static_cast<size_t>(y) * b.width * 3, b.width * 3,
                            rgb + ((b.row0 + y) * W + b.col0) * 3);
            }
        }
    });
    uint64_t sum = 0;
    for (uint64_t s : sums) sum += s;
    return sum;
}

}  // namespace tavrin::deep
