// Blocks of a deep picture: each pixel iterates its difference from the
// reference orbit, skipping runs by the bilinear tables, rebasing onto the
// start of the orbit whenever its own point comes nearer to 0 than its
// difference, first with floats of their own exponent and, once the
// difference has grown into double's range, with doubles.
#include <algorithm>
#include <bit>
#include <type_traits>
#include <vector>

#include "deep/reference.h"
#include "kernels/colour_wheel.h"
#include "kernels/smooth_fraction.h"
#include "kernels/steps/power_steps.h"
#include "render/parallel_for.h"

namespace tavrin::deep {

namespace {

// A difference above 2^-600 continues in doubles: the pixel's own dc, at
// most 2^-950 there, no longer changes it within double's rounding.
constexpr int64_t kDoubleFromExponent = -600;

inline ComplexExp twice(const ComplexExp& z) { return {z.re, z.im, z.e == kZeroExponent ? z.e : z.e + 1}; }
inline Complex twice(Complex z) { return {z.re + z.re, z.im + z.im}; }
inline ComplexExp times(const ComplexExp& z, double s) { return z * make_exp(s); }
inline Complex times(Complex z, double s) { return {z.re * s, z.im * s}; }
inline void one(ComplexExp& z) { z = make_exp(1.0, 0.0, 0); }
inline void one(Complex& z) { z = {1.0, 0.0}; }
inline bool smaller(FloatExp a, FloatExp b) { return a < b; }
inline bool smaller(double a, double b) { return a < b; }

inline bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
inline bool same_bits(Complex a, Complex b) { return same_bits(a.re, b.re) && same_bits(a.im, b.im); }
inline bool same_bits(const ComplexExp& a, const ComplexExp& b) {
    return a.e == b.e && same_bits(a.re, b.re) && same_bits(a.im, b.im);
}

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
// difference z from that orbit.
template <typename T>
struct PixelState {
    const Orbit* orbit;
    int64_t m;
    uint64_t n;
    T z;
    // Brent's way on the whole state, kept after loops spaced a sixteenth of
    // the loops so far (a cycle of up to that length shows at the next look,
    // a sixteenth late at most): a loop is a pure function of (orbit, m, z)
    // (the bound only shortens the last runs), so a state that comes back
    // bit for bit repeats forever and the pixel never escapes.
    const Orbit* kept_orbit = nullptr;
    int64_t kept_m = -1;
    T kept_z{};
    uint64_t loops = 0, next_keep = 1;
    // The derivative of z by kept_z since the keep (doubles only). Back at
    // the kept (orbit, m) with z within kNear of kept_z and the derivative
    // below kContracting, the map from there to here has a fixed point
    // within 2|z - kept_z| that attracts both: the pixel has fallen into an
    // attracting cycle and never escapes, as it would show bit for bit only
    // when its last digits settle.
    Complex d{1.0, 0.0};
    size_t prefix_taken = 0;  // the length of its last prefix step
};

// |z - kept_z|^2 against |z|^2, and |derivative|^2.
constexpr double kNear = 0x1p-50;
constexpr double kContracting = 0.25;

// Each number type's own parts of a loop: its copy of the orbit and of the
// tables, its radius test.
const Complex& point(const Orbit& o, int64_t m, Complex) { return o.z[static_cast<size_t>(m)]; }
const ComplexExp& point(const Orbit& o, int64_t m, const ComplexExp&) { return o.zx[static_cast<size_t>(m)]; }
const std::vector<std::vector<BilinearDouble>>& tables(const Orbit& o, Complex) { return o.levels_double; }
const std::vector<std::vector<BilinearStep>>& tables(const Orbit& o, const ComplexExp&) { return o.levels; }
const std::vector<BilinearDouble>& prefixes(const Orbit& o, Complex) { return o.prefix_double; }
const std::vector<BilinearStep>& prefixes(const Orbit& o, const ComplexExp&) { return o.prefix; }
bool within(double r2, const BilinearDouble& b) { return r2 < b.r2; }
bool within(FloatExp r2, const BilinearStep& b) { return smaller(r2, b.r2); }
// A table step's derivative, a, into the pixel's (doubles only).
void carry(PixelState<Complex>& s, const BilinearDouble& b) { s.d = b.a * s.d; }
void carry(PixelState<ComplexExp>&, const BilinearStep&) {}
bool outgrown(const ComplexExp& z) { return z.e > kDoubleFromExponent; }
bool outgrown(Complex) { return false; }
Complex full_value(Complex Z, Complex z) { return Z + z; }
Complex full_value(Complex Z, const ComplexExp& z) { return Z + to_double(z); }
// |Z + z| < |z|: the pixel's own point is nearer 0 than its difference.
// w = Z + z in doubles, which a double difference can use as it stands.
bool nearer_zero(Complex, Complex z, Complex w) { return norm(w) < norm(z); }
bool nearer_zero(const ComplexExp& Z, const ComplexExp& z, Complex) { return smaller(norm(Z + z), norm(z)); }

// A decimal text (read already by the reference) to the nearest double.
double nearest_double(const std::string& text) {
    Mpfr v(53);
    mpfr_set_str(v.get(), text.c_str(), 10, MPFR_RNDN);
    return mpfr_get_d(v.get(), MPFR_RNDN);
}

class PixelLoop {
public:
    explicit PixelLoop(const DeepReference& r)
        : ref_(r),
          bound_(r.picture.max_iter),
          power_(r.picture.power),
          mandelbrot_(r.picture.family == DeepFamily::mandelbrot),
          centre_{mpfr_get_d(r.center_re.get(), MPFR_RNDN), mpfr_get_d(r.center_im.get(), MPFR_RNDN)},
          julia_c_{nearest_double(r.picture.c_re), nearest_double(r.picture.c_im)} {}

    // The count of the pixel at difference d from the reference point and,
    // when `value` is not null, its smooth escape value.
    uint32_t count(const ComplexExp& d, float* value = nullptr) const {
        const ComplexExp dc = mandelbrot_ ? d : ComplexExp{};
        PixelState<ComplexExp> sx{&ref_.main, mandelbrot_ ? 1 : 0, 1, d};
        if (!ref_.differences_fit_double) {
            if (run(sx, dc, /*until_double=*/true)) {
                if (value) *value = escape_value(sx, to_double(d));
                return static_cast<uint32_t>(sx.n);
            }
        }
        PixelState<Complex> s{sx.orbit, sx.m, sx.n, to_double(sx.z)};
        run(s, to_double(dc), false);
        if (value) *value = escape_value(s, to_double(d));
        return static_cast<uint32_t>(s.n);
    }

private:
    // The module's escape value: the count, plus for an escaping pixel the
    // fraction from its full point Z_m + z at escape. The extra steps past
    // the radius are the module's own step on that point in doubles, with
    // the pixel's point rounded to a double: out there the map only grows
    // |z|, and the pixel's part of its point is below double's rounding of
    // it, so perturbing would give the same value.
    template <typename T>
    float escape_value(const PixelState<T>& s, Complex d) const {
        const uint32_t n = static_cast<uint32_t>(s.n);
        if (n >= bound_) return static_cast<float>(n);
        const Complex w = full_value(s.orbit->z[static_cast<size_t>(s.m)], s.z);
        const double cr = mandelbrot_ ? centre_.re + d.re : julia_c_.re;
        const double ci = mandelbrot_ ? centre_.im + d.im : julia_c_.im;
        const double degree = static_cast<double>(power_);
        const double log2_degree = portable_log2(degree);
        double f = 0.0;
        switch (power_) {
            case 2: f = smooth_fraction(SquareStep{}, w.re, w.im, cr, ci, degree, log2_degree); break;
            case 3: f = smooth_fraction(CubeStep{}, w.re, w.im, cr, ci, degree, log2_degree); break;
            case 4: f = smooth_fraction(FourthStep{}, w.re, w.im, cr, ci, degree, log2_degree); break;
            default: f = smooth_fraction(PowerStep{power_}, w.re, w.im, cr, ci, degree, log2_degree); break;
        }
        return static_cast<float>(static_cast<double>(n) + f);
    }

    // m and n on by `steps`; the last point of an orbit that repeats is its
    // cycle's start, bit for bit, so the pixel goes on from there.
    template <typename T>
    static void advance(PixelState<T>& s, int64_t steps) {
        s.m += steps;
        s.n += static_cast<uint64_t>(steps);
        if (s.m == s.orbit->last() && s.orbit->cycle_start >= 0) s.m = s.orbit->cycle_start;
    }

    // Applies the longest table step that holds at s.m and fits under the
    // bound; false if none does.
    template <typename T>
    bool skip(PixelState<T>& s, const T& dc) const {
        const auto& levels = tables(*s.orbit, s.z);
        const int64_t k = s.m - s.orbit->base;
        if (k < 0) return false;
        const auto r2 = norm(s.z);
        if (s.m == s.orbit->prefix_start) {
            // The radii shrink as the prefixes grow: the longest that holds
            // (and fits under the bound) is where they cross |z|. A pixel
            // comes back with much the same |z| each time: the length it took
            // last time first, then bisection.
            const auto& prefix = prefixes(*s.orbit, s.z);
            const size_t most = std::min<uint64_t>(prefix.size(), uint64_t{bound_} + 1 - s.n);
            size_t lo = s.prefix_taken;
            if (!(lo >= 1 && lo <= most && within(r2, prefix[lo - 1]) && (lo == most || !within(r2, prefix[lo])))) {
                lo = 0;
                size_t hi = most;
                while (lo < hi) {
                    const size_t mid = (lo + hi + 1) / 2;
                    if (within(r2, prefix[mid - 1])) {
                        lo = mid;
                    } else {
                        hi = mid - 1;
                    }
                }
                s.prefix_taken = lo;
            }
            if (lo >= 2) {
                const auto& b = prefix[lo - 1];
                carry(s, b);
                s.z = b.a * s.z + b.b * dc;
                advance(s, static_cast<int64_t>(lo));
                return true;
            }
        }
        const int top = std::min(k == 0 ? 64 : std::countr_zero(static_cast<uint64_t>(k)), static_cast<int>(levels.size()));
        for (int l = top; l >= 1; --l) {
            const auto& level = levels[static_cast<size_t>(l - 1)];
            const auto j = static_cast<size_t>(k >> l);
            if (j >= level.size()) continue;
            const uint64_t steps = uint64_t{1} << l;
            if (s.n + steps > uint64_t{bound_} + 1) continue;
            const auto& b = level[j];
            if (!within(r2, b)) continue;
            carry(s, b);
            s.z = b.a * s.z + b.b * dc;
            advance(s, static_cast<int64_t>(steps));
            return true;
        }
        return false;
    }

    // Iterates until the pixel is done (true) or, with until_double, its
    // difference has grown into double's range (false).
    template <typename T>
    bool run(PixelState<T>& s, const T& dc, bool until_double) const {
        for (;;) {
            const Loop l = once(s, dc, until_double);
            if (l != Loop::going) return l == Loop::done;
        }
    }

    enum class Loop { going, done, outgrown };

    // One loop of a pixel: a step, a run of the tables, a rebase or the end.
    template <typename T>
    Loop once(PixelState<T>& s, const T& dc, bool until_double) const {
        const DeepOptions& o = ref_.options;
        if (until_double && outgrown(s.z)) return Loop::outgrown;
        const Orbit& orbit = *s.orbit;
        const Complex w = full_value(orbit.z[static_cast<size_t>(s.m)], s.z);
        if (!(std::fabs(norm(w)) < 4.0)) return Loop::done;  // escaped; NaN fails too
        if (s.n > bound_) return Loop::done;
        if (o.cycles && returned(s)) {
            s.n = uint64_t{bound_} + 1;  // a cycle: at the bound, as iterating on would end
            return Loop::done;
        }
        if (s.m == orbit.last() && orbit.cycle_start >= 0) {
            s.m = orbit.cycle_start;  // a pixel that starts there
            return Loop::going;
        }
        if (s.m == orbit.last()) {
            // The reference ends (it escaped): only rebasing goes on.
            if (!o.rebase) return Loop::done;
            rebase(s);
            return Loop::going;
        }
        const T& Z = point(orbit, s.m, s.z);
        if (o.rebase && nearer_zero(Z, s.z, w)) {
            rebase(s);
            return Loop::going;
        }
        if (o.bilinear && skip(s, dc)) return Loop::going;
        if constexpr (std::is_same_v<T, Complex>) {
            if (o.cycles) s.d = step_derivative(w) * s.d;
        }
        s.z = difference_step(Z, s.z, power_, ref_.binomial) + dc;
        advance(s, 1);
        return Loop::going;
    }

    template <typename T>
    static bool returned(PixelState<T>& s) {
        if (s.m == s.kept_m && s.orbit == s.kept_orbit) {
            if (same_bits(s.z, s.kept_z)) return true;
            if constexpr (std::is_same_v<T, Complex>) {
                const Complex moved{s.z.re - s.kept_z.re, s.z.im - s.kept_z.im};
                if (norm(s.d) < kContracting && norm(moved) <= kNear * norm(s.z)) return true;
            }
        }
        if (++s.loops == s.next_keep) {
            s.next_keep += std::max<uint64_t>(1, s.next_keep / 16);
            s.kept_orbit = s.orbit;
            s.kept_m = s.m;
            s.kept_z = s.z;
            s.d = {1.0, 0.0};
        }
        return false;
    }

    // d(w^p)/dw = p w^(p-1).
    Complex step_derivative(Complex w) const {
        Complex f = w;
        for (int k = 2; k < power_; ++k) f = f * w;
        return times(f, static_cast<double>(power_));
    }

    // The pixel's own point becomes its difference from index 0 (where the
    // orbit it follows is 0).
    template <typename T>
    void rebase(PixelState<T>& s) const {
        s.z = point(*s.orbit, s.m, s.z) + s.z;
        s.orbit = &ref_.rebased_orbit();
        s.m = 0;
    }

    const DeepReference& ref_;
    const uint32_t bound_;
    const int power_;
    const bool mandelbrot_;
    const Complex centre_;   // the reference point, rounded to doubles
    const Complex julia_c_;  // Julia's constant, likewise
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

uint64_t render_block(const DeepReference& r, const DeepBlock& b, uint32_t* counts, unsigned char* rgb,
                      float* escape_values) {
    const DeepPicture& p = r.picture;
    const auto xs = offsets(r, r.x_min.get(), r.span_x.get(), r.center_re.get(), b.col0, b.width, p.pixels_wide, false);
    const auto ys = offsets(r, r.y_min.get(), r.span_y.get(), r.center_im.get(), b.row0, b.height, p.pixels_high, true);
    const PixelLoop loop(r);
    const BlockView wheel{0, 0, 0, p.max_iter, p.color_period > 0 ? p.color_period : 1, p.shift_even, p.shift_odd,
                          nullptr, nullptr, nullptr};
    uint64_t sum = 0;
    for (int row = 0; row < b.height; ++row) {
        for (int col = 0; col < b.width; ++col) {
            const size_t at = static_cast<size_t>(row) * static_cast<size_t>(b.width) + static_cast<size_t>(col);
            const uint32_t n = loop.count(complex_of(xs[static_cast<size_t>(col)], ys[static_cast<size_t>(row)]),
                                          escape_values ? escape_values + at : nullptr);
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

uint64_t render_picture(const DeepReference& r, int threads, int tile, uint32_t* counts, unsigned char* rgb,
                        float* escape_values) {
    const int64_t W = r.picture.pixels_wide, H = r.picture.pixels_high;
    const int64_t cols = (W + tile - 1) / tile, bands = (H + tile - 1) / tile;
    std::vector<uint64_t> sums(static_cast<size_t>(cols * bands));
    host::parallel_for(cols * bands, threads, [&](int64_t i, int) {
        DeepBlock b{(i % cols) * tile, (i / cols) * tile, 0, 0};
        b.width = static_cast<int>(std::min<int64_t>(tile, W - b.col0));
        b.height = static_cast<int>(std::min<int64_t>(tile, H - b.row0));
        std::vector<uint32_t> c(static_cast<size_t>(b.width) * static_cast<size_t>(b.height));
        std::vector<unsigned char> px(rgb ? c.size() * 3 : 0);
        std::vector<float> v(escape_values ? c.size() : 0);
        for (int y = 0; y < b.height && rgb; ++y) {
            std::copy_n(rgb + ((b.row0 + y) * W + b.col0) * 3, b.width * 3, px.data() + static_cast<size_t>(y) * b.width * 3);
        }
        sums[static_cast<size_t>(i)] =
            render_block(r, b, c.data(), rgb ? px.data() : nullptr, escape_values ? v.data() : nullptr);
        for (int y = 0; y < b.height; ++y) {
            std::copy_n(c.data() + static_cast<size_t>(y) * b.width, b.width, counts + (b.row0 + y) * W + b.col0);
            if (escape_values) {
                std::copy_n(v.data() + static_cast<size_t>(y) * b.width, b.width,
                            escape_values + (b.row0 + y) * W + b.col0);
            }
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
