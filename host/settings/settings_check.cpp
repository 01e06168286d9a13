/*
 * Decides whether resolved settings can be rendered, and by which engine. choose_engine must run
 * first, because check_settings branches on s.deep: deep settings go through check_deep, the
 * others through the module's limits. Both paths share the size, shift, tile and c checks and stop
 * at the first fault, which refuse throws as an error. SettingOrigins runs alongside: values are
 * recorded in it as they were written, and the checks look them up so that a message quotes the
 * original text and its source.
 */
#include "settings/settings_check.h"

#include <cmath>
#include <string>

#include "settings/decimal_text.h"
#include "settings/families.h"
#include "settings/render_limits.h"
#include "settings/view_limits.h"
#include "settings/usage_error.h"
#include "settings/value_text.h"
#include "tavrin.h"

namespace tavrin::host {

namespace {

void check_range(const SettingOrigins& origins, const char* key, const IntRange& range, int64_t value) {
    if (value < range.lo || value > range.hi)
        refuse(origins.of(key, std::to_string(value)), "is out of range", range_text(range));
}

// The family may be null only for a formula, so callers look the name up and test it first.
double family_width_of(const RenderSettings& s, const Family* family) {
    return s.is_formula() ? formula_defaults(s.mode == FormulaMode::Julia).view_width : family->view_width;
}

// An unknown family yields no problem here, which leaves check_settings to refuse the name itself
// and keeps a null family away from family_width_of.
std::optional<ViewProblem> double_view_problem(const RenderSettings& s, const SettingOrigins& origins) {
    const Family* family = find_family(s.family);
    if (!s.is_formula() && family == nullptr) return std::nullopt;
    return view_problem(s.view, s.width, s.height, s.tile, s.supersample, family_width_of(s, family),
                        origins.zoom_base().value_or(0.0));
}

std::string deep_view_shown(const DeepView& v) {
    return v.has_bounds() ? v.x_min + "," + v.y_min + "," + v.x_max + "," + v.y_max
                          : v.center_x + "," + v.center_y + " (width " + v.width + ")";
}

// Checks both engines make alike, each called where it stands in both
// engines' order, so the first refusal stays the same.
void check_size(const RenderSettings& s, const SettingOrigins& origins) {
    if (s.width < kImageSide.lo || s.width > kImageSide.hi || s.height < kImageSide.lo || s.height > kImageSide.hi)
        refuse(origins.of("size", size_text(s.width, s.height)), "is out of range",
               "each side " + range_text(kImageSide) + " pixels");
}

void check_shifts_tiles_and_c(const RenderSettings& s, const SettingOrigins& origins) {
    check_range(origins, "shift-even", kShift, s.shift_even);
    check_range(origins, "shift-odd", kShift, s.shift_odd);
    check_range(origins, "tile", kTile, s.tile);
    check_range(origins, "supersample", kSupersample, s.supersample);
    // Both factors are within their own ranges here, yet the product can still reach 512 x 8 =
    // 4096. A tile of 256 with supersample 4 gives 1024 and passes; with 5 it gives 1280 and is
    // refused.
    if (int64_t{s.tile} * s.supersample > kMaxBlockSide)
        refuse(origins.of("tile", std::to_string(s.tile)),
               "with supersample " + std::to_string(s.supersample) + " is too large: a tile may hold at most " +
                   std::to_string(kMaxBlockSide) + " samples a side",
               "tile x supersample at most " + std::to_string(kMaxBlockSide));
    if (!std::isfinite(s.c_re) || !std::isfinite(s.c_im))
        refuse(origins.of("c", "nan"), "is not finite", "two finite numbers");
}

// Judges the view from its decimal texts, since the doubles in s.view may be too coarse for it.
// The family test comes first because the result of find_family is dereferenced for the zoom
// further down.
void check_deep(const RenderSettings& s, const SettingOrigins& origins) {
    if (!deep_family(s))
        refuse(origins.of("engine", "deep"), "renders mandelbrot and julia only, not " +
                                                 (s.is_formula() ? std::string("formulas") : s.family),
               "auto or double for this family");
    check_range(origins, "power", kDeepPower, s.power);
    check_size(s, origins);
    check_range(origins, "iterations", kDeepIterations, s.iterations);
    check_range(origins, "period", kDeepPeriod, s.period);
    check_shifts_tiles_and_c(s, origins);

    const DeepView& v = s.deep_view;
    const Given where = origins.view(deep_view_shown(v));
    // The reference's precision grows with the view's magnitude too.
    for (const std::string* x : {&v.center_x, &v.center_y, &v.x_min, &v.y_min, &v.x_max, &v.y_max})
        if (!x->empty() && decimal_magnitude(*x) > kDeepFarthest)
            refuse(where, "puts the view too far out for the deep engine",
                   "coordinates within 1e" + std::to_string(kDeepFarthest) + " of 0");
    std::string width = v.width;
    if (v.has_bounds()) {
        if (decimal_compare(v.x_min, v.x_max) >= 0 || decimal_compare(v.y_min, v.y_max) >= 0)
            refuse(where, "gives no view: XMIN must be below XMAX and YMIN below YMAX",
                   "XMIN below XMAX and YMIN below YMAX");
        // The order test has just shown XMAX above XMIN, so the width is above zero and can divide
        // below.
        width = decimal_difference(v.x_max, v.x_min);
    }
    // Zoom is the family's own view width over this one: a family width of 4 and a view width of
    // 0.004 would give 1000.
    const std::string zoom = decimal_quotient(number_text(find_family(s.family)->view_width), width);
    // The magnitude is tested first, so the exact comparison runs just for zooms that reach the
    // limit; 1e10000 itself passes.
    if (decimal_magnitude(zoom) >= kDeepestZoomExponent && decimal_compare(zoom, "1e" + std::to_string(kDeepestZoomExponent)) > 0)
        refuse(where, "is deeper than the deep engine goes: zoom " + zoom,
               "zoom at most 1e" + std::to_string(kDeepestZoomExponent) + " on the family's view");
}

}  // namespace

bool deep_family(const RenderSettings& s) {
    return !s.is_formula() && (s.family == "mandelbrot" || s.family == "julia");
}

// An engine asked for by name is taken without a look at the view or family; check_settings
// refuses a mismatch later. Under auto the view, size, tile and supersample must already be filled
// in, as double_view_problem reads them.
void choose_engine(RenderSettings& s, const SettingOrigins& origins) {
    if (s.engine != Engine::Auto) {
        s.deep = s.engine == Engine::Deep;
        return;
    }
    const auto problem = deep_family(s) ? double_view_problem(s, origins) : std::nullopt;
    // Other view problems leave the module chosen, and check_settings then reports them.
    s.deep = problem && problem->past_precision;
}

// Keeps one entry per key: a later value for the same key replaces the earlier one.
void SettingOrigins::set(const Given& g) {
    for (Given& old : given_)
        if (old.key == g.key) {
            old = g;
            return;
        }
    given_.push_back(g);
}

void SettingOrigins::set_view(const Given& g) { view_ = g; }

Given SettingOrigins::of(const std::string& key, const std::string& shown) const {
    for (const Given& g : given_)
        if (g.key == key) return g;
    return Given{key, shown, kCommandLine, "--" + key};
}

Given SettingOrigins::view(const std::string& shown) const {
    if (view_) return *view_;
    return Given{"bounds", shown, kCommandLine, "--bounds"};
}

void check_settings(const RenderSettings& s, const SettingOrigins& origins) {
    const Family* family = find_family(s.family);
    // An unknown family falls through even when the deep engine was asked for, so the refusal
    // lists the family names instead of blaming the engine.
    if (s.deep && (family != nullptr || s.is_formula())) return check_deep(s, origins);
    if (!s.is_formula() && family == nullptr) {
        std::string names;
        for (const Family& f : families()) names += (names.empty() ? "" : ", ") + std::string(f.name);
        refuse(origins.of("family", s.family), "is not a family", names + " (or --formula)");
    }
    if (s.is_formula()) {
        if (s.formula.empty()) refuse(origins.of("formula", s.formula), "is empty", "a formula, e.g. ((z*z)+c)");
        if (s.formula.size() > TAVRIN_FORMULA_MAX)
            refuse(origins.of("formula", s.formula), "is too long",
                   "at most " + std::to_string(TAVRIN_FORMULA_MAX) + " bytes");
        check_range(origins, "power", kFormulaPower, s.power);
    } else if (family->takes_power) {
        check_range(origins, "power", kPower, s.power);
    }
    check_size(s, origins);
    // Past the module's bound of iterations and periods: the deep engine's.
    const auto module_range = [&](const char* key, const IntRange& range, int value) {
        // 40000 iterations of mandelbrot on the module exceed 32767 and get the hint about the
        // deep engine; 0 iterations, or 40000 of a formula, get the plain message.
        const bool deeper = value > range.hi && deep_family(s);
        if (value < range.lo || value > range.hi)
            refuse(origins.of(key, std::to_string(value)),
                   deeper ? "is out of range for the module (the deep engine, --engine deep, goes to " +
                                std::to_string(kDeepIterations.hi) + ")"
                          : "is out of range",
                   range_text(range));
    };
    module_range("iterations", kIterations, s.iterations);
    module_range("period", kPeriod, s.period);
    check_shifts_tiles_and_c(s, origins);

    // Zooms in messages count from the view --zoom divided, else the family's.
    if (const auto problem = double_view_problem(s, origins)) {
        // The view is judged last, so a size or tile out of range is reported as such and not as a
        // fault of the view.
        std::string why = problem->problem;
        if (problem->past_precision)
            why += deep_family(s) ? "; the deep engine goes deeper (--engine auto or deep)"
                                  : "; only mandelbrot and julia go deeper, on the deep engine";
        refuse(origins.view(bounds_text(s.view)), why, problem->allowed);
    }
}

}  // namespace tavrin::host
