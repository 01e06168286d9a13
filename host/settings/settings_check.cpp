#include "settings/settings_check.h"

#include <cmath>
#include <string>

#include "settings/families.h"
#include "settings/render_limits.h"
#include "tavrin.h"
#include "settings/usage_error.h"

namespace tavrin::host {

namespace {

void check_range(const IntRange& range, int64_t value, const char* flag = nullptr) {
    if (value < range.lo || value > range.hi)
        throw UsageError(std::string(flag ? flag : range.flag) + ": " + std::to_string(value) +
                         " is out of range; allowed: " + std::to_string(range.lo) + " to " +
                         std::to_string(range.hi));
}

}  // namespace

void check_settings(const RenderSettings& s) {
    const Family* family = find_family(s.family);
    if (!s.is_formula() && family == nullptr)
        throw UsageError("--family: unknown family '" + s.family + "'; see tavrin list");
    if (s.is_formula()) {
        if (s.formula.empty()) throw UsageError("--formula: the formula is empty");
        if (s.formula.size() > TAVRIN_FORMULA_MAX)
            throw UsageError("--formula: longer than " + std::to_string(TAVRIN_FORMULA_MAX) + " bytes");
        check_range(kFormulaPower, s.power);
    } else if (family->takes_power) {
        check_range(kPower, s.power);
    }
    check_range(kImageSide, s.width, "--size (width)");
    check_range(kImageSide, s.height, "--size (height)");
    check_range(kIterations, s.iterations);
    check_range(kPeriod, s.period);
    check_range(kShift, s.shift_even, "--shift-even");
    check_range(kShift, s.shift_odd, "--shift-odd");
    check_range(kTile, s.tile);
    check_range(kSupersample, s.supersample);
    if (int64_t{s.tile} * s.supersample > kMaxBlockSide)
        throw UsageError("--tile " + std::to_string(s.tile) + " with --supersample " + std::to_string(s.supersample) +
                         ": a tile may hold at most " + std::to_string(kMaxBlockSide) +
                         " samples a side; use a smaller --tile");
    if (!std::isfinite(s.c_re) || !std::isfinite(s.c_im)) throw UsageError("--c: must be finite");

    const View& v = s.view;
    if (!std::isfinite(v.x_min) || !std::isfinite(v.y_min) || !std::isfinite(v.x_max) || !std::isfinite(v.y_max) ||
        !std::isfinite(v.width()) || !std::isfinite(v.height()))
        throw UsageError("view: the bounds must be finite numbers (check --bounds, --center or --view-width)");
    // Each sample must be a point of its own: beyond that the doubles cannot
    // tell neighbouring pixels apart.
    const double dx = v.width() / (static_cast<double>(s.width) * s.supersample);
    const double dy = v.height() / (static_cast<double>(s.height) * s.supersample);
    if (v.x_min + dx == v.x_min || v.x_max - dx == v.x_max || v.y_min + dy == v.y_min || v.y_max - dy == v.y_max)
        throw UsageError("view: too small for double precision at this size (check --zoom, --view-width or --bounds)");
    if (!(v.x_min < v.x_max) || !(v.y_min < v.y_max))
        throw UsageError("view: XMIN must be below XMAX and YMIN below YMAX (check --bounds)");
}

}  // namespace tavrin::host
