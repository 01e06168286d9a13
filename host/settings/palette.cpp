/*
 * Turns a palette setting into a Palette and back into text. palette_of accepts a built-in name,
 * JSON text or a JSON file, and sends both JSON forms through parse_gradient, which starts from a
 * named palette or from given stops and lays the other keys over it. Bad gradient input ends in a
 * SettingsError thrown by refuse_in. palette_text picks the shortest form that describes a
 * palette, using the same keys the parser reads. The built-in palettes are made once and shared.
 */
#include "settings/palette.h"

#include <cmath>
#include <set>
#include <nlohmann/json.hpp>

#include "settings/params_json.h"
#include "settings/usage_error.h"
#include "settings/value_text.h"

namespace tavrin::host {

using nlohmann::json;

namespace {

// viridis as published with its colour maps (CC0), each value times 255
// rounded: 256 stops evenly from 0 to 1.
constexpr uint32_t kViridis[256] = {
    0x440154, 0x440256, 0x450457, 0x450559, 0x46075a, 0x46085c, 0x460a5d, 0x460b5e,
    0x470d60, 0x470e61, 0x471063, 0x471164, 0x471365, 0x481467, 0x481668, 0x481769,
    0x48186a, 0x481a6c, 0x481b6d, 0x481c6e, 0x481d6f, 0x481f70, 0x482071, 0x482173,
    0x482374, 0x482475, 0x482576, 0x482677, 0x482878, 0x482979, 0x472a7a, 0x472c7a,
    0x472d7b, 0x472e7c, 0x472f7d, 0x46307e, 0x46327e, 0x46337f, 0x463480, 0x453581,
    0x453781, 0x453882, 0x443983, 0x443a83, 0x443b84, 0x433d84, 0x433e85, 0x423f85,
    0x424086, 0x424186, 0x414287, 0x414487, 0x404588, 0x404688, 0x3f4788, 0x3f4889,
    0x3e4989, 0x3e4a89, 0x3e4c8a, 0x3d4d8a, 0x3d4e8a, 0x3c4f8a, 0x3c508b, 0x3b518b,
    0x3b528b, 0x3a538b, 0x3a548c, 0x39558c, 0x39568c, 0x38588c, 0x38598c, 0x375a8c,
    0x375b8d, 0x365c8d, 0x365d8d, 0x355e8d, 0x355f8d, 0x34608d, 0x34618d, 0x33628d,
    0x33638d, 0x32648e, 0x32658e, 0x31668e, 0x31678e, 0x31688e, 0x30698e, 0x306a8e,
    0x2f6b8e, 0x2f6c8e, 0x2e6d8e, 0x2e6e8e, 0x2e6f8e, 0x2d708e, 0x2d718e, 0x2c718e,
    0x2c728e, 0x2c738e, 0x2b748e, 0x2b758e, 0x2a768e, 0x2a778e, 0x2a788e, 0x29798e,
    0x297a8e, 0x297b8e, 0x287c8e, 0x287d8e, 0x277e8e, 0x277f8e, 0x27808e, 0x26818e,
    0x26828e, 0x26828e, 0x25838e, 0x25848e, 0x25858e, 0x24868e, 0x24878e, 0x23888e,
    0x23898e, 0x238a8d, 0x228b8d, 0x228c8d, 0x228d8d, 0x218e8d, 0x218f8d, 0x21908d,
    0x21918c, 0x20928c, 0x20928c, 0x20938c, 0x1f948c, 0x1f958b, 0x1f968b, 0x1f978b,
    0x1f988b, 0x1f998a, 0x1f9a8a, 0x1e9b8a, 0x1e9c89, 0x1e9d89, 0x1f9e89, 0x1f9f88,
    0x1fa088, 0x1fa188, 0x1fa187, 0x1fa287, 0x20a386, 0x20a486, 0x21a585, 0x21a685,
    0x22a785, 0x22a884, 0x23a983, 0x24aa83, 0x25ab82, 0x25ac82, 0x26ad81, 0x27ad81,
    0x28ae80, 0x29af7f, 0x2ab07f, 0x2cb17e, 0x2db27d, 0x2eb37c, 0x2fb47c, 0x31b57b,
    0x32b67a, 0x34b679, 0x35b779, 0x37b878, 0x38b977, 0x3aba76, 0x3bbb75, 0x3dbc74,
    0x3fbc73, 0x40bd72, 0x42be71, 0x44bf70, 0x46c06f, 0x48c16e, 0x4ac16d, 0x4cc26c,
    0x4ec36b, 0x50c46a, 0x52c569, 0x54c568, 0x56c667, 0x58c765, 0x5ac864, 0x5cc863,
    0x5ec962, 0x60ca60, 0x63cb5f, 0x65cb5e, 0x67cc5c, 0x69cd5b, 0x6ccd5a, 0x6ece58,
    0x70cf57, 0x73d056, 0x75d054, 0x77d153, 0x7ad151, 0x7cd250, 0x7fd34e, 0x81d34d,
    0x84d44b, 0x86d549, 0x89d548, 0x8bd646, 0x8ed645, 0x90d743, 0x93d741, 0x95d840,
    0x98d83e, 0x9bd93c, 0x9dd93b, 0xa0da39, 0xa2da37, 0xa5db36, 0xa8db34, 0xaadc32,
    0xaddc30, 0xb0dd2f, 0xb2dd2d, 0xb5de2b, 0xb8de29, 0xbade28, 0xbddf26, 0xc0df25,
    0xc2df23, 0xc5e021, 0xc8e020, 0xcae11f, 0xcde11d, 0xd0e11c, 0xd2e21b, 0xd5e21a,
    0xd8e219, 0xdae319, 0xdde318, 0xdfe318, 0xe2e418, 0xe5e419, 0xe7e419, 0xeae51a,
    0xece51b, 0xefe51c, 0xf1e51d, 0xf4e61e, 0xf6e620, 0xf8e621, 0xfbe723, 0xfde725,
};

constexpr size_t kMaxStops = 256;
constexpr double kMaxSpan = 1e6;
constexpr double kMaxOffset = 1e9;

// Sets what differs between the built-in palettes; span, offset, inside and mapping keep the
// defaults of Palette.
Palette named(const char* name, std::vector<GradientStop> stops, GradientRepeat repeat) {
    Palette p;
    p.name = name;
    p.stops = std::move(stops);
    p.repeat = repeat;
    return p;
}

std::vector<Palette> make_named() {
    std::vector<GradientStop> viridis;
    // Dividing by 255 rather than 256 puts the last stop at exactly 1.0.
    for (size_t i = 0; i < 256; ++i) viridis.push_back({static_cast<double>(i) / 255.0, kViridis[i]});
    // A palette with unlike ends mirrors, so that a repeat does not jump from the last colour to
    // the first. hue wraps: its last stop is at 5/6, which leaves the final sixth for the way from
    // magenta back to red. This order is also the order in which messages list the names.
    return {
        // Deep blue through white to gold and on to near black: its ends
        // meet, so it wraps.
        named("blue-gold",
              {{0.0, 0x000764}, {0.16, 0x206bcb}, {0.42, 0xedffff}, {0.6425, 0xffaa00}, {0.8575, 0x000200}},
              GradientRepeat::Wrap),
        named("viridis", std::move(viridis), GradientRepeat::Mirror),
        named("fire", {{0.0, 0x000000}, {0.3, 0xb01000}, {0.6, 0xff8000}, {0.85, 0xffe040}, {1.0, 0xffffff}},
              GradientRepeat::Mirror),
        named("grey", {{0.0, 0x000000}, {1.0, 0xffffff}}, GradientRepeat::Mirror),
        // The wheel's six hues, blended.
        named("hue",
              {{0.0, 0xff0000},
               {1.0 / 6, 0xffff00},
               {2.0 / 6, 0x00ff00},
               {3.0 / 6, 0x00ffff},
               {4.0 / 6, 0x0000ff},
               {5.0 / 6, 0xff00ff}},
              GradientRepeat::Wrap),
    };
}

// Throws for every fault in a gradient. With a key the message reads "origin: key: problem;
// allowed: ..."; an empty key, for faults of the text as a whole, leaves that part out, and an
// empty `allowed` drops the ending.
[[noreturn]] void refuse_in(const std::string& origin, const std::string& key, const std::string& problem,
                            const std::string& allowed) {
    const std::string place = key.empty() ? origin : origin + ": " + key;
    // The error's key is the setting's: the page shows it under its field.
    throw SettingsError(origin, "palette", "", allowed,
                        place + ": " + problem + (allowed.empty() ? "" : "; allowed: " + allowed));
}

// Used in messages about a value of the wrong kind. JSON has several number types here, signed,
// unsigned and floating, and the default case covers them together.
const char* type_of(const json& v) {
    switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "a number";
    }
}

// Limits are whole numbers: written out in full ("1000000", not "1e+06").
std::string limit_text(double v) { return std::to_string(static_cast<long long>(v)); }

// Both limits are allowed unless open_lo is set, which shuts out the lower one: span takes "above
// 0, at most 1000000", so 0 is refused, while a stop's position may be 0 or 1.
double number_in(const json& v, const std::string& origin, const std::string& key, double lo, double hi,
                 bool open_lo) {
    const std::string range =
        (open_lo ? "above " : "from ") + limit_text(lo) + (open_lo ? ", at most " : " to ") + limit_text(hi);
    if (!v.is_number()) refuse_in(origin, key, std::string(type_of(v)) + " is not a number", range);
    const double x = v.get<double>();
    if (!std::isfinite(x) || x > hi || x < lo || (open_lo && x == lo))
        refuse_in(origin, key, number_text(x) + " is out of range", range);
    return x;
}

// Returns -1 for anything that is not a hex digit; the caller must test for it before using the
// value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t colour_in(const json& v, const std::string& origin, const std::string& key) {
    const char* form = "a colour \"#rrggbb\"";
    if (!v.is_string()) refuse_in(origin, key, std::string(type_of(v)) + " is not a colour", form);
    const std::string& t = v.get_ref<const std::string&>();
    // The length is tested first, so the loop can index up to t[6]. It also rules out short forms
    // such as #fff and forms with an alpha part.
    bool ok = t.size() == 7 && t[0] == '#';
    uint32_t rgb = 0;
    for (size_t i = 1; ok && i < 7; ++i) {
        const int d = hex_digit(t[i]);
        ok = d >= 0;
        // Each digit moves the earlier ones up four bits: "#206bcb" becomes 0x206bcb. A bad digit
        // adds 0, and the loop then stops because ok is false.
        rgb = rgb * 16 + static_cast<uint32_t>(ok ? d : 0);
    }
    if (!ok) refuse_in(origin, key, "'" + excerpt(t) + "' is not a colour", form);
    return rgb;
}

std::string colour_text(uint32_t rgb) {
    static const char digits[] = "0123456789abcdef";
    std::string t = "#";
    // Takes the six hex digits from the highest down, so leading zeros are kept: 0x000764 gives
    // "#000764", the length colour_in demands.
    for (int shift = 20; shift >= 0; shift -= 4) t += digits[(rgb >> shift) & 15];
    return t;
}

}  // namespace

const std::vector<Palette>& named_palettes() {
    // Built on the first call and never changed afterwards, so pointers from find_palette stay
    // valid while the program runs.
    static const std::vector<Palette> all = make_named();
    return all;
}

// Compares exactly, capitals included. The null result is an ordinary answer: palette_of goes on
// to try the other forms.
const Palette* find_palette(const std::string& name) {
    for (const Palette& p : named_palettes())
        if (p.name == name) return &p;
    return nullptr;
}

std::string palette_names() {
    std::string names;
    for (const Palette& p : named_palettes()) names += (names.empty() ? "" : ", ") + p.name;
    return names;
}

// Reads one gradient object or throws. `origin` names the source, a setting or a file, and opens
// each message. Keys are checked before values, and the base palette or the stops are read before
// the keys that override them.
Palette parse_gradient(const std::string& text, const std::string& origin) {
    // The size is tested before parsing, so an oversized text costs no parsing work.
    if (text.size() > kMaxSettingsBytes) refuse_in(origin, "", "the gradient is longer than 1 MiB", "at most 256 stops");
    // Keys are checked as the parser meets them: a repeated one is refused
    // (a later value would silently win), and nothing nests deeper than a stop.
    std::vector<std::set<std::string>> open;
    // The parser calls this for each event. The object itself starts at depth 0 and a stop's
    // position and colour are at depth 3, so anything inside a further list reaches 4 and is
    // refused. A refusal thrown here is not a json::parse_error, so it passes the catch below
    // unchanged.
    const auto check = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth > 3) refuse_in(origin, "", "nests deeper than a stop", "[position, \"#rrggbb\"] stops");
        // Each open object has its own set of keys, so equal keys clash within one object and not
        // between an object and one nested in it.
        if (event == json::parse_event_t::object_start) open.emplace_back();
        if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
        if (event == json::parse_event_t::key && !open.empty()) {
            const std::string key = parsed.get<std::string>();
            if (!open.back().insert(key).second) refuse_in(origin, excerpt(key), "is given twice", "each key once");
        }
        // True tells the parser to keep the value; false would drop it from the result silently.
        return true;
    };
    json j;
    try {
        j = json::parse(text, check);
    } catch (const json::parse_error& e) {
        std::string why = e.what();
        // The library puts a bracketed tag before its message and the last text read after it.
        // Both are cut where present, since the byte position is given separately and the excerpt
        // should go to the reason.
        const size_t tag = why.find("] ");
        if (tag != std::string::npos) why = why.substr(tag + 2);
        const size_t last = why.find("; last read");
        if (last != std::string::npos) why = why.substr(0, last);
        refuse_in(origin, "", "not valid JSON at byte " + std::to_string(e.byte) + " (" + excerpt(why, 200) + ")",
                  "a JSON gradient");
    }
    const char* keys = "stops or palette, span, offset, repeat, inside, mapping";
    if (!j.is_object()) refuse_in(origin, "", "expected a JSON object of a gradient", keys);
    // An unknown key is refused, not skipped, so that a misspelt "ofset" does not leave the offset
    // quietly at its old value.
    for (const auto& [key, value] : j.items())
        if (key != "stops" && key != "palette" && key != "span" && key != "offset" && key != "repeat" &&
            key != "inside" && key != "mapping")
            refuse_in(origin, "", "unknown key '" + excerpt(key) + "'", keys);
    const bool has_stops = j.contains("stops");
    // The two tests are equal when both keys are given or neither is, so one comparison refuses
    // both cases.
    if (has_stops == j.contains("palette")) refuse_in(origin, "", "give either stops or palette (a named one)", keys);
    Palette p;
    if (!has_stops) {
        const json& name = j["palette"];
        if (!name.is_string())
            refuse_in(origin, "palette", std::string(type_of(name)) + " is not a palette name", palette_names());
        const Palette* base = find_palette(name.get<std::string>());
        if (!base) refuse_in(origin, "palette", "'" + excerpt(name.get<std::string>()) + "' is not a palette", palette_names());
        // A copy, so the overrides below leave the shared palette alone. It keeps its name, which
        // lets palette_text write it as that palette with changes.
        p = *base;
    } else {
        const json& stops = j["stops"];
        const char* form = "1 to 256 stops [position, \"#rrggbb\"], positions from 0 to 1 in order";
        if (!stops.is_array()) refuse_in(origin, "stops", std::string(type_of(stops)) + " is not a list of stops", form);
        // Refusing an empty list here means that a palette made from stops has at least one
        // colour.
        if (stops.empty() || stops.size() > kMaxStops)
            refuse_in(origin, "stops", "holds " + std::to_string(stops.size()) + " stops", form);
        for (size_t i = 0; i < stops.size(); ++i) {
            const std::string key = "stops[" + std::to_string(i) + "]";
            const json& s = stops[i];
            if (!s.is_array() || s.size() != 2) refuse_in(origin, key, "is not [position, \"#rrggbb\"]", form);
            // Values in braces are evaluated from left to right, so a stop wrong in both parts is
            // refused for its position first.
            const GradientStop stop{number_in(s[0], origin, key, 0.0, 1.0, false), colour_in(s[1], origin, key)};
            // Positions may repeat but not fall: 0.2, 0.5, 0.5 is accepted and 0.5, 0.4 refused at
            // the second stop. The first stop has nothing before it to be compared with.
            if (!p.stops.empty() && stop.at < p.stops.back().at)
                refuse_in(origin, key, "position " + number_text(stop.at) + " comes before the one above it", form);
            p.stops.push_back(stop);
        }
    }
    // A key that is absent leaves the value in p: the named palette's own, or the default when the
    // gradient gives stops.
    if (j.contains("span")) p.span = number_in(j["span"], origin, "span", 0.0, kMaxSpan, true);
    if (j.contains("offset")) p.offset = number_in(j["offset"], origin, "offset", -kMaxOffset, kMaxOffset, false);
    if (j.contains("repeat")) {
        const json& r = j["repeat"];
        // A value that is not a string becomes an empty text, which matches neither word and so
        // ends in the refusal; the message then names its type instead of quoting it.
        const std::string t = r.is_string() ? r.get<std::string>() : "";
        if (t == "wrap") p.repeat = GradientRepeat::Wrap;
        else if (t == "mirror") p.repeat = GradientRepeat::Mirror;
        else
            refuse_in(origin, "repeat",
                      (r.is_string() ? "'" + excerpt(t) + "'" : std::string(type_of(r))) + " is not a repeat",
                      "wrap (on to the first stop) or mirror (back down)");
    }
    if (j.contains("inside")) p.inside = colour_in(j["inside"], origin, "inside");
    if (j.contains("mapping")) {
        const json& m = j["mapping"];
        const std::string t = m.is_string() ? m.get<std::string>() : "";
        if (t == "turns") p.mapping = GradientMapping::Turns;
        else if (t == "histogram") p.mapping = GradientMapping::Histogram;
        else
            refuse_in(origin, "mapping",
                      (m.is_string() ? "'" + excerpt(t) + "'" : std::string(type_of(m))) + " is not a mapping",
                      "turns (every span counts) or histogram (equalised over the picture)");
    }
    return p;
}

// The forms are tried in a fixed order: name, JSON text, file. JSON text is known by '{' as its
// very first character, so a blank before it is not accepted.
Palette palette_of(const Given& g) {
    const std::string& v = g.value;
    if (const Palette* p = find_palette(v)) return *p;
    if (!v.empty() && v.front() == '{') return parse_gradient(v, place_of(g));
    // The name must be longer than the ending itself, so ".json" alone is not a file. The ending
    // is matched in lower case only. Faults inside the file are then reported under the file's
    // name, not the setting's.
    if (v.size() > 5 && v.compare(v.size() - 5, 5, ".json") == 0)
        return parse_gradient(read_settings_file(g), excerpt(v, 200));
    refuse(g, "is not a palette", palette_names() + ", a gradient file FILE.json, or its JSON text");
}

std::string palette_text(const Palette& p) {
    const Palette* base = p.name.empty() ? nullptr : find_palette(p.name);
    // The bare name is used only when every compared part equals the built-in palette; one changed
    // value leads to the JSON form.
    if (base && *base == p) return p.name;
    std::string t = "{";
    // With unchanged stops, a recoloured inside or another span on fire still gives
    // {"palette":"fire",...}. If the stops differ, the name is dropped and the stops are listed in
    // full.
    if (base && base->stops == p.stops) {
        // The name needs no JSON escaping, because it has just been found among the built-in
        // names.
        t += "\"palette\":\"" + p.name + "\"";
    } else {
        t += "\"stops\":[";
        for (size_t i = 0; i < p.stops.size(); ++i)
            t += (i ? ",[" : "[") + number_text(p.stops[i].at) + ",\"" + colour_text(p.stops[i].rgb) + "\"]";
        t += "]";
    }
    // Span, offset, repeat and inside are written even where they equal the base's, so reading
    // them back does not depend on it; mapping is written for histogram alone.
    t += ",\"span\":" + number_text(p.span) + ",\"offset\":" + number_text(p.offset) + ",\"repeat\":\"" +
         (p.repeat == GradientRepeat::Wrap ? "wrap" : "mirror") + "\",\"inside\":\"" + colour_text(p.inside) + "\"" +
         (p.mapping == GradientMapping::Histogram ? ",\"mapping\":\"histogram\"}" : "}");
    return t;
}

}  // namespace tavrin::host
