#include "settings/params_json.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "settings/formula_text.h"
#include "settings/usage_error.h"

namespace tavrin::host {

using nlohmann::json;

namespace {

constexpr int kVersion = 1;

template <class T>
void read(const json& j, const char* key, const std::string& origin, T& out) {
    if (!j.contains(key)) return;
    try {
        out = j.at(key).get<T>();
    } catch (const json::exception&) {
        throw UsageError(origin + ": '" + key + "' has the wrong type (" + j.at(key).dump() + ")");
    }
}

// Whole numbers only, and only those an int holds: 1e10 or 2.5 is refused
// here rather than cut.
int whole(const json& v, const std::string& what) {
    const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= INT32_MAX
                                             : v.is_number_integer() && v.get<int64_t>() >= INT32_MIN &&
                                                   v.get<int64_t>() <= INT32_MAX;
    if (!fits) throw UsageError(what + " must be a whole number (" + v.dump() + ")");
    return v.get<int>();
}

void read(const json& j, const char* key, const std::string& origin, int& out) {
    if (j.contains(key)) out = whole(j.at(key), origin + ": '" + key + "'");
}

}  // namespace

std::string settings_to_json(const RenderSettings& s) {
    json j;
    j["version"] = kVersion;
    j["family"] = s.family;
    if (s.is_formula()) {
        j["formula"] = formula_to_utf8(s.formula);
        j["mode"] = s.mode == FormulaMode::Julia ? "julia" : "mandel";
    }
    j["power"] = s.power;
    j["c"] = {s.c_re, s.c_im};
    j["bounds"] = {s.view.x_min, s.view.y_min, s.view.x_max, s.view.y_max};
    j["size"] = {s.width, s.height};
    j["iterations"] = s.iterations;
    j["period"] = s.period;
    j["shift_even"] = s.shift_even;
    j["shift_odd"] = s.shift_odd;
    j["tile"] = s.tile;
    j["supersample"] = s.supersample;
    // ASCII only, so the text fits a PNG tEXt chunk (Latin-1).
    return j.dump(-1, ' ', true);
}

void read_settings_json(const std::string& text, const std::string& origin, RenderSettings& s) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {
        throw UsageError(origin + ": not valid JSON (" + e.what() + ")");
    }
    if (!j.is_object()) throw UsageError(origin + ": expected a JSON object of render settings");
    static const char* const kKeys[] = {"version", "family", "formula", "mode", "power", "c", "bounds",
                                        "size", "iterations", "period", "shift_even", "shift_odd",
                                        "tile", "supersample"};
    for (const auto& item : j.items()) {
        bool known = false;
        for (const char* k : kKeys) known = known || item.key() == k;
        if (!known) throw UsageError(origin + ": unknown key '" + item.key() + "'");
    }
    int version = kVersion;
    read(j, "version", origin, version);
    if (version != kVersion)
        throw UsageError(origin + ": settings version " + std::to_string(version) + " is not known (expected " +
                         std::to_string(kVersion) + ")");

    read(j, "family", origin, s.family);
    if (j.contains("formula")) {
        std::string typed;
        read(j, "formula", origin, typed);
        const CheckedFormula f = check_formula(typed);
        if (f.problem) throw UsageError(origin + ": " + describe_problem(typed, *f.problem));
        s.formula = f.bytes;
    }
    if (j.contains("mode")) {
        std::string mode;
        read(j, "mode", origin, mode);
        if (mode != "mandel" && mode != "julia")
            throw UsageError(origin + ": 'mode' must be \"mandel\" or \"julia\", not \"" + mode + "\"");
        s.mode = mode == "julia" ? FormulaMode::Julia : FormulaMode::Mandel;
    }
    read(j, "power", origin, s.power);
    std::array<double, 2> c{s.c_re, s.c_im};
    read(j, "c", origin, c);
    s.c_re = c[0];
    s.c_im = c[1];
    std::array<double, 4> b{s.view.x_min, s.view.y_min, s.view.x_max, s.view.y_max};
    read(j, "bounds", origin, b);
    s.view = View{b[0], b[1], b[2], b[3]};
    if (j.contains("size")) {
        const json& size = j.at("size");
        if (!size.is_array() || size.size() != 2)
            throw UsageError(origin + ": 'size' must be [width, height] (" + size.dump() + ")");
        s.width = whole(size[0], origin + ": 'size'");
        s.height = whole(size[1], origin + ": 'size'");
    }
    read(j, "iterations", origin, s.iterations);
    read(j, "period", origin, s.period);
    read(j, "shift_even", origin, s.shift_even);
    read(j, "shift_odd", origin, s.shift_odd);
    read(j, "tile", origin, s.tile);
    read(j, "supersample", origin, s.supersample);
}

std::string settings_file_text(const RenderSettings& s) {
    return json::parse(settings_to_json(s)).dump(2) + "\n";
}

void load_settings_file(const std::string& path, RenderSettings& s) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("--params: cannot read '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    read_settings_json(text.str(), "--params " + path, s);
}

}  // namespace tavrin::host
