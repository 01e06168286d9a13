// The gradients that smooth colouring paints with: a few named ones and
// gradient files of colour stops, checked like params files.
//
// A gradient file (or the same JSON given as the value of --palette):
//   {"stops": [[0, "#000764"], [0.16, "#206bcb"], [0.42, "#edffff"]],
//    "span": 64, "offset": 0, "repeat": "wrap", "inside": "#000000"}
// or {"palette": "viridis", "span": 16} to turn a named one at another pace.
//   stops   1 to 256 [position, "#rrggbb"], positions from 0 to 1 in order;
//   span    counts that one turn of the gradient spans (above 0, at most 1e6);
//   offset  counts added to every escape value first (at most 1e9 either way);
//   repeat  "wrap": after the last stop the gradient runs on to the first
//           (for gradients whose ends meet); "mirror": it runs back down,
//           so a gradient whose ends differ (viridis) shows no seam;
//   inside  the colour of pixels that reach the iteration bound;
//   mapping "turns" (the default): the gradient turns every span counts;
//           "histogram": equalised, the gradient run once over the
//           picture's own escaping samples, each at the share of them that
//           escape before it (span and offset are then not used).
// Every key but the stops (or palette) may be left out; an unknown or
// repeated key, a wrong type or a value out of range is refused naming the
// file and the key, and a file is read up to 1 MiB.
//
// What a picture keeps: the gradient's own text (palette_text), never the
// file's name, so a PNG's settings, `info` and --save-params render it
// again without the file: a named palette as its name, any other as one
// line of JSON, which --palette and the explorer's query take as they stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/value_parsing.h"

namespace tavrin::host {

struct GradientStop {
    double at = 0.0;  // 0 to 1
    uint32_t rgb = 0;  // 0xRRGGBB

    bool operator==(const GradientStop&) const = default;
};

enum class GradientRepeat { Wrap, Mirror };
enum class GradientMapping { Turns, Histogram };

struct Palette {
    std::string name;  // the named palette it starts from; empty for stops of its own
    std::vector<GradientStop> stops;
    double span = 64.0;
    double offset = 0.0;
    GradientRepeat repeat = GradientRepeat::Wrap;
    uint32_t inside = 0x000000;
    GradientMapping mapping = GradientMapping::Turns;

    bool operator==(const Palette&) const = default;
};

// The palette smooth colouring takes when none is given.
inline constexpr const char* kDefaultPalette = "blue-gold";

// The named palettes, in the order `tavrin list` and the explorer show them.
const std::vector<Palette>& named_palettes();
const Palette* find_palette(const std::string& name);
// "viridis, blue-gold, ..." for messages.
std::string palette_names();

// The value of a palette setting: a name, a JSON gradient ("{...}"), or
// the name of a gradient file ending in ".json", read here. Throws
// SettingsError naming the value's place (and the file's name and key).
Palette palette_of(const Given& g);

// A gradient's JSON text; `origin` names it in messages.
Palette parse_gradient(const std::string& json, const std::string& origin);

// The text that gives the palette again: its name, or one line of JSON.
std::string palette_text(const Palette& p);

}  // namespace tavrin::host
