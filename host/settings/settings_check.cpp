#include "settings/settings_check.h"

#include <cmath>
#include <string>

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

}  // namespace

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
    if (s.width < kImageSide.lo || s.width > kImageSide.hi || s.height < kImageSide.lo || s.height > kImageSide.hi)
        refuse(origins.of("size", size_text(s.width, s.height)), "is out of range",
               "each side " + range_text(kImageSide) + " pixels");
    check_range(origins, "iterations", kIterations, s.iterations);
    check_range(origins, "period", kPeriod, s.period);
    check_range(origins, "shift-even", kShift, s.shift_even);
    check_range(origins, "shift-odd", kShift, s.shift_odd);
    check_range(origins, "tile", kTile, s.tile);
    check_range(origins, "supersample", kSupersample, s.supersample);
    if (int64_t{s.tile} * s.supersample > kMaxBlockSide)
        refuse(origins.of("tile", std::to_string(s.tile)),
               "with supersample " + std::to_string(s.supersample) + " is too large: a tile may hold at most " +
                   std::to_string(kMaxBlockSide) + " samples a side",
               "tile x supersample at most " + std::to_string(kMaxBlockSide));
    if (!std::isfinite(s.c_re) || !std::isfinite(s.c_im))
        refuse(origins.of("c", "nan"), "is not finite", "two finite numbers");

    // Zooms in messages count from the view --zoom divided, else the family's.
    const double family_width =
        s.is_formula() ? formula_defaults(s.mode == FormulaMode::Julia).view_width : family->view_width;
    if (const auto problem = view_problem(s.view, s.width, s.height, s.tile, s.supersample, family_width,
                                          origins.zoom_base().value_or(0.0)))
        refuse(origins.view(bounds_text(s.view)), problem->problem, problem->allowed);
}

}  // namespace tavrin::host
