#include "settings/view_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>


namespace tavrin::host {

namespace {

constexpr double kUnit = 0x1p-53;  // relative rounding of one operation
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Covers the rounding of this file's own arithmetic on the limit.
constexpr double kMargin = 1.0 + 0x1p-40;

// Half the spacing of the doubles in the binade of 2^e, or the subnormal
// spacing where that is smaller.
double half_ulp_of_binade(int e) { return e - 53 < -1074 ? kTiny : std::ldexp(1.0, e - 53); }

struct ExtentLimit {
    double strict;    // the narrowest extent the check accepts
    double reported;  // a little wider: a view built from it, whose bounds round, still passes
};

// The narrowest extent of one axis around `center` such that it and every
// wider extent keep each of its `samples` within half a sample, the axis
// being cut into blocks of `block` samples.
ExtentLimit narrowest_extent(double center, int64_t samples, int64_t block) {
    const double a = std::fabs(center);
    if (!std::isfinite(a)) return {kInf, kInf};
    const double n = static_cast<double>(samples);
    const double w = static_cast<double>(block);
    // Half a sample is extent/(2n); the extent-proportional errors take
    // their share of it first.
    const double share = 1.0 / (2.0 * n) - kUnit * (w + 8.0);
    const double subnormal = (2.0 * n + 8.0 * w + 8.0) * kTiny;
    // The magnitudes reached are at most m = a + 1.5*extent. Walk the
    // binades of m from the centre's own upward; in each, extents up to
    // `fails` do not pass, so the limit is the last of them.
    int e = -1023;  // the subnormals' "binade" below 2^-1022
    if (a >= 0x1p-1022) {
        std::frexp(a, &e);
        e -= 1;  // a lies in [2^e, 2^(e+1))
    }
    double limit = 0.0;
    for (; e <= 1023; ++e) {
        const double lo = e == -1023 ? 0.0 : std::max(0.0, (std::ldexp(1.0, e) - a) / 1.5);
        const double hi = e == 1023 ? kInf : (std::ldexp(1.0, e + 1) - a) / 1.5;
        const double fails = ((w + 2.0) * half_ulp_of_binade(e == -1023 ? -1022 : e) + subnormal) / share;
        if (fails < lo) break;  // passes throughout, and so in every binade above
        limit = std::min(hi, fails);
    }
    if (limit == kInf) return {kInf, kInf};
    const double strict = limit * kMargin;
    // Bounds around the centre round to its spacing: a few spacings more.
    const double m = a + 1.5 * strict;
    const double spacing = std::nextafter(m, kInf) - m;
    return {strict, strict * kMargin + 4.0 * spacing};
}

struct WidthLimit {
    ExtentLimit across, up;
    double reported_width;  // the narrowest view width, for a view of that aspect
};

WidthLimit narrowest(double cx, double cy, double aspect, const SampleGrid& g) {
    const ExtentLimit across = narrowest_extent(cx, g.width, g.block_width);
    const ExtentLimit up = narrowest_extent(cy, g.height, g.block_height);
    return {across, up, std::max(across.reported, up.reported / aspect * kMargin)};
}

bool passes(const WidthLimit& limit, double view_width, double view_height) {
    return view_width >= limit.across.strict && view_height >= limit.up.strict;
}

// Without the exponent's plus sign and leading zeros: 3.1e11, 1e-05 as 1e-5.
std::string tidy(const char* printed) {
    std::string s = printed;
    const size_t at = s.find('e');
    if (at == std::string::npos) return s;
    std::string exponent = s.substr(at + 1);
    const bool negative = exponent[0] == '-';
    exponent.erase(0, exponent.find_first_not_of("+-0"));
    return s.substr(0, at) + (negative ? "e-" : "e") + exponent;
}

// Three significant digits, rounded up or down, so that a limit quoted
// and typed back stays on the right side of it.
std::string short_number(double x, bool up) {
    if (x == 0.0) return "0";
    if (!std::isfinite(x)) return "beyond 1e308";
    const int e = static_cast<int>(std::floor(std::log10(x)));
    const double unit = std::pow(10.0, e - 2);
    const double digits = up ? std::ceil(x / unit) : std::floor(x / unit);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3g", digits * unit);
    return tidy(buffer);
}

std::string coordinate(double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", x);
    return tidy(buffer);
}

std::string size_text(int width, int height, int tile, int supersample) {
    std::string s = std::to_string(width) + "x" + std::to_string(height) + ", --tile " + std::to_string(tile);
    if (supersample > 1) s += ", --supersample " + std::to_string(supersample);
    return s;
}

}  // namespace

SampleGrid sample_grid(int width, int height, int tile, int supersample) {
    const int64_t k = supersample;
    return SampleGrid{int64_t{width} * k, int64_t{height} * k, int64_t{std::min(tile, width)} * k,
                      int64_t{std::min(tile, height)} * k};
}

double narrowest_view_width(double center_x, double center_y, double aspect, const SampleGrid& grid) {
    return narrowest(center_x, center_y, aspect, grid).reported_width;
}

double deepest_zoom(double default_width, double center_x, double center_y, double aspect,
                    const SampleGrid& grid) {
    return default_width / narrowest_view_width(center_x, center_y, aspect, grid);
}

std::optional<ViewProblem> view_problem(const View& v, int width, int height, int tile, int supersample,
                                        double family_width, double zoom_base) {
    const double default_width = zoom_base > 0.0 ? zoom_base : family_width;
    if (!std::isfinite(v.x_min) || !std::isfinite(v.y_min) || !std::isfinite(v.x_max) || !std::isfinite(v.y_max))
        return ViewProblem{"gives a view whose bounds are not all finite", "finite bounds"};
    if (v.x_min > v.x_max || v.y_min > v.y_max)
        return ViewProblem{"gives no view: XMIN must be below XMAX and YMIN below YMAX",
                           "XMIN below XMAX and YMIN below YMAX"};
    const double view_width = v.x_max - v.x_min, view_height = v.y_max - v.y_min;
    if (!std::isfinite(view_width) || !std::isfinite(view_height))
        return ViewProblem{"gives a view wider than doubles reach: its width or height overflows", "a narrower view"};

    const SampleGrid grid = sample_grid(width, height, tile, supersample);
    const double cx = v.x_min / 2.0 + v.x_max / 2.0, cy = v.y_min / 2.0 + v.y_max / 2.0;
    const bool empty = view_width == 0.0 || view_height == 0.0;
    // Equal bounds have no shape of their own, and a shape beyond the
    // doubles' ratios none to speak of: take square pixels.
    const double square = static_cast<double>(height) / static_cast<double>(width);
    const double shape = view_height / view_width;
    const double aspect = empty || !(shape > 0.0 && std::isfinite(shape)) ? square : shape;
    const WidthLimit limit = narrowest(cx, cy, aspect, grid);
    if (!empty && passes(limit, view_width, view_height)) return std::nullopt;

    const std::string at = "at the centre " + coordinate(cx) + "," + coordinate(cy) + " and size " +
                           size_text(width, height, tile, supersample);
    const double zoom = default_width / limit.reported_width;
    const std::string narrowest_text = short_number(limit.reported_width, true);
    // The centre is the fault when a failing axis could not show even the
    // family's own view there.
    const bool across_fails = empty || view_width < limit.across.strict;
    const bool up_fails = empty || view_height < limit.up.strict;
    if ((across_fails && limit.across.reported > family_width) ||
        (up_fails && limit.up.reported > family_width * square)) {
        return ViewProblem{"puts the centre too far out for double precision: " + at + " a view must be at least " +
                               narrowest_text + " wide (zoom " + short_number(zoom, false) +
                               "), wider than the family's default view (" + short_number(family_width, false) +
                               ")",
                           "a centre nearer to 0, or a view at least " + narrowest_text + " wide", true};
    }
    const std::string deepest = "the deepest zoom " + at + " is " + short_number(zoom, false) +
                                " (a view at least " + narrowest_text + " wide)";
    const std::string allowed = "zoom at most " + short_number(zoom, false) + ", a view at least " + narrowest_text +
                                " wide";
    if (empty)
        return ViewProblem{std::string(view_width == 0.0 ? "gives a view with no width: XMIN equals XMAX"
                                                          : "gives a view with no height: YMIN equals YMAX") +
                               " (equal bounds, or a zoom too deep for double precision); " + deepest,
                           allowed, true};
    std::string problem = "is too deep for double precision: pixels would land more than half a pixel from their "
                          "place; " + deepest + ", this view is zoom " + short_number(default_width / view_width, true);
    // Shorter blocks add up fewer roundings: name the largest tile that reaches this view.
    for (int t = tile - 1; t >= 1; --t) {
        if (passes(narrowest(cx, cy, aspect, sample_grid(width, height, t, supersample)), view_width, view_height)) {
            problem += "; --tile " + std::to_string(t) + " reaches it";
            break;
        }
    }
    return ViewProblem{problem, allowed, true};
}

}  // namespace tavrin::host
