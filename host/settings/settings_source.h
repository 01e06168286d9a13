// The settings language that every host speaks: values as a person wrote
// them, keyed by the long flags of `tavrin render`, resolved into one
// RenderSettings in one place and checked by one checker.
//
// Keys: family formula mode power c size bounds center zoom view-width
// iterations period shift-even shift-odd tile supersample engine colouring
// palette preset params from (palette: settings/palette.h).
// Values are the command line's texts: "julia", "-0.8,0.156", "800x600".
// Whole numbers are decimal digits with an optional sign ("010" is ten; "0x10",
// "1e3" and "2.0" are not whole numbers); other numbers are decimal or
// exponent notation, finite. A key given twice in one source is refused,
// in every source alike: "query: iterations is given twice ('5', then '6');
// give it once" (a command line names the flag, a file its JSON key).
//
// The order, written once in resolve_settings:
//   1. the family's defaults (view, c, iterations; the final family: a given
//      --family or --formula, else the preset's or the file's, else mandelbrot);
//   2. --preset, or the settings of --params FILE or --from PICTURE;
//   3. the values given;
//   then --center, --zoom and --view-width act on the view in force after 2
//   (--zoom Z divides its width by Z), and --bounds replaces it.
// The view's numbers are also kept as decimal texts (settings/decimal_text.h),
// step for step beside the doubles: where the engine in force is the deep
// engine (--engine, chosen by choose_engine), those texts are the view, every
// digit as given, and what params files, a PNG's settings and
// render_arguments write back.
// Values that do not change the picture's bytes (threads, output, format,
// quiet) are not settings; each host takes them itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/settings.h"
#include "settings/usage_error.h"
#include "settings/value_parsing.h"  // kCommandLine

namespace tavrin::host {

// One value as a person wrote it, named by the long flag of `tavrin render`
// without its dashes.
struct SettingText {
    std::string key;
    std::string value;
};

// The values of one source, with its name for messages ("command line",
// "query", "render()"). Messages name a command line's keys as flags.
struct SettingsSource {
    std::string origin;
    std::vector<SettingText> values;
};

// Every key of the language, in the order above.
const std::vector<std::string>& setting_keys();

// The keys that choose the view: bounds, center, zoom and view-width.
const std::vector<std::string>& view_keys();
bool is_view_key(std::string_view key);

// Family defaults, then preset / params / from, then the given values; every
// setting checked by the one checker (ranges, formula text, view). Throws
// SettingsError naming the source and key of the first fault.
RenderSettings resolve_settings(const SettingsSource& source);

// The `tavrin render` arguments (without "render") that render `s` again to
// the same bytes: every setting given, numbers exact (number_text), the view
// as --bounds.
std::vector<std::string> render_arguments(const RenderSettings& s);

// The view in force before the source's own view values (center, zoom,
// view-width, bounds): the family's default view, a preset's, or a file's
// bounds, as centre and width exactly as they are stored. The explorer lays
// its tile grid on it. Resolves and checks like resolve_settings.
struct ViewFrame {
    double center_x, center_y, width;
};
ViewFrame view_frame(const SettingsSource& source);

// resolve_settings and view_frame of one resolution.
struct SettingsWithFrame {
    RenderSettings settings;
    ViewFrame frame;
};
SettingsWithFrame resolve_settings_with_frame(const SettingsSource& source);

// "tavrin render ARGS" with render_arguments(s), each quoted for a POSIX
// shell where it needs it.
std::string render_command_line(const RenderSettings& s);

// A decoded HTTP query (the explorer's view) as a source named "query": keys
// are the setting keys. Refused with SettingsError, for the first pair at
// fault in the query's order: an unknown key, params and from (a query may
// not read files), a key given twice, a value holding a control character
// (bytes below 0x20, 0x7F, and U+0080 to U+009F), and one that is not
// UTF-8: "query: family: 'julia\x80' is not UTF-8 text; allowed: printable
// text in UTF-8". Every reader of a query gets the same refusal; messages
// quote the value as excerpt() does, \xNN for bytes that are not printable.
SettingsSource query_source(const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace tavrin::host
