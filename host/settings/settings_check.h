// The one check before rendering: every setting in its range and the view
// usable, whichever source each value came from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/value_parsing.h"

namespace tavrin::host {

// Where each resolved setting came from, so that a refusal names the source
// and key and quotes the value as it was written.
// The view has its own entry: the value that decided it (bounds, center,
// zoom, view-width, a preset's or a file's). Settings without an entry are
// named as flags.
class SettingOrigins {
public:
    void set(const Given& g);
    void set_view(const Given& g);
    // The width that --zoom divided: the deepest zoom is stated on its scale.
    void set_zoom_base(double width) { zoom_base_ = width; }
    std::optional<double> zoom_base() const { return zoom_base_; }
    // The value of `key` as given, or the flag with `shown` as its text.
    Given of(const std::string& key, const std::string& shown) const;
    // The value that decided the view, or the flag --bounds with `shown`.
    Given view(const std::string& shown) const;

private:
    std::vector<Given> given_;
    std::optional<Given> view_;
    std::optional<double> zoom_base_;
};

// Sets s.deep from s.engine: auto picks the deep engine for mandelbrot and
// julia where the module's half-pixel criterion fails (the view is past
// double precision); double and deep pick their engine.
void choose_engine(RenderSettings& s, const SettingOrigins& origins = {});

// Whether the deep engine renders this family (mandelbrot and julia).
bool deep_family(const RenderSettings& s);

// Throws SettingsError naming the source and key of the first setting that
// cannot be rendered.
void check_settings(const RenderSettings& s, const SettingOrigins& origins = {});

}  // namespace tavrin::host
