#include "settings/params_json.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <nlohmann/json.hpp>

#include "settings/formula_text.h"
#include "settings/palette.h"
#include "settings/usage_error.h"

namespace tavrin::host {

using nlohmann::json;

namespace {

constexpr int kVersion = 1;

// More elements than any setting has: the rest is not kept, only marked,
// so that the value's own parser refuses it.
constexpr size_t kMaxElements = 8;

// None: what no key takes (null, true, false).
enum class Kind { String, Number, Numbers, None };

struct FileKey {
    const char* json;
    const char* key;
    Kind kind;
    char separator;  // between the numbers of an array
};

constexpr FileKey kFileKeys[] = {
    {"version", "version", Kind::Number, 0},     {"family", "family", Kind::String, 0},
    {"formula", "formula", Kind::String, 0},     {"mode", "mode", Kind::String, 0},
    {"power", "power", Kind::Number, 0},         {"c", "c", Kind::Numbers, ','},
    {"bounds", "bounds", Kind::Numbers, ','},    {"size", "size", Kind::Numbers, 'x'},
    {"iterations", "iterations", Kind::Number, 0}, {"period", "period", Kind::Number, 0},
    {"shift_even", "shift-even", Kind::Number, 0}, {"shift_odd", "shift-odd", Kind::Number, 0},
    {"tile", "tile", Kind::Number, 0},           {"supersample", "supersample", Kind::Number, 0},
    {"engine", "engine", Kind::String, 0},       {"center", "center", Kind::Numbers, ','},
    {"view_width", "view-width", Kind::Number, 0},
    {"colouring", "colouring", Kind::String, 0}, {"palette", "palette", Kind::String, 0},
};

std::string allowed_keys() {
    std::string names;
    for (const FileKey& k : kFileKeys) names += (names.empty() ? "" : ", ") + std::string(k.json);
    return names;
}

// Builds the values as the parser meets them; refuses anything but one
// flat object on the spot, so nesting never grows.
class Reader final : public nlohmann::json_sax<json> {
public:
    explicit Reader(std::string origin) : origin_(std::move(origin)) {}

    std::vector<Given> values;

    bool null() override { return scalar("null", Kind::None, {}, "null"); }
    bool boolean(bool v) override { return scalar(v ? "true" : "false", Kind::None, {}, v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
    bool number_float(number_float_t, const string_t& text) override { return number(text); }
    bool string(string_t& text) override { return scalar("the string '" + excerpt(text) + "'", Kind::String, text); }
    bool binary(binary_t&) override { return scalar("binary data", Kind::None, {}, "binary data"); }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        if (earlier_) refuse_twice(*earlier_, given(""), "an object");
        wrong_type("an object");
    }
    bool end_object() override {
        depth_ = 0;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) top_level();
        if (depth_ == 2) {
            if (earlier_) refuse_twice(*earlier_, given(""), "an array inside an array");
            wrong_type("an array inside an array");
        }
        if (key_->kind != Kind::Numbers && !earlier_) wrong_type("an array");
        depth_ = 2;
        elements_ = 0;
        text_.clear();
        return true;
    }
    bool end_array() override {
        depth_ = 1;
        add(text_);
        return true;
    }
    bool key(string_t& name) override {
        key_ = nullptr;
        for (const FileKey& k : kFileKeys)
            if (name == k.json) key_ = &k;
        const std::string shown = excerpt(name);
        if (key_ == nullptr)
            throw SettingsError(origin_, shown, "", allowed_keys(),
                                origin_ + ": unknown key '" + shown + "'; allowed: " + allowed_keys());
        // A repeated key is refused once its second value is read, so that
        // the message can quote both.
        earlier_.reset();
        for (const Given& g : values)
            if (g.key == key_->key) earlier_ = g;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        std::string why = e.what();
        // The library's own message ends with the text it read: keep only
        // its reason, then the place.
        const size_t tag = why.find("] ");
        if (tag != std::string::npos) why = why.substr(tag + 2);
        const size_t last = why.find("; last read");
        if (last != std::string::npos) why = why.substr(0, last);
        throw SettingsError(origin_, "", "", "a JSON object of render settings",
                            origin_ + ": not valid JSON at byte " + std::to_string(position) + " (" +
                                excerpt(why, 200) + ")");
    }

private:
    [[noreturn]] void top_level() {
        throw SettingsError(origin_, "", "", "a JSON object of render settings",
                            origin_ + ": expected a JSON object of render settings");
    }

    // "FILE: KEY: WHAT is not FORM": WHAT is what the file holds there
    // ("null", "the string '12'", "an object"), FORM what the key takes.
    [[noreturn]] void wrong_type(const std::string& what) {
        if (depth_ == 0) top_level();
        const char* form = key_->kind == Kind::String ? "a string"
                           : key_->kind == Kind::Number
                               ? "a number"
                               : key_->separator == 'x' ? "[width, height]"
                                 : std::strcmp(key_->json, "c") == 0 ? "[re, im]" : "[xmin, ymin, xmax, ymax]";
        throw SettingsError(origin_, key_->key, what, form,
                            origin_ + ": " + key_->json + ": " + what + " is not " + form);
    }

    bool number(const std::string& text) {
        if (depth_ == 2) {
            element(text);
            return true;
        }
        return scalar("the number " + excerpt(text), Kind::Number, text);
    }

    // The elements of an array as the settings language writes them
    // ("800x600"), the first few only.
    void element(const std::string& text) {
        const std::string separator(1, key_->separator ? key_->separator : ',');
        if (elements_ < kMaxElements) text_ += (elements_ == 0 ? "" : separator) + text;
        else if (elements_ == kMaxElements) text_ += separator + "...";
        ++elements_;
    }

    // `literal` is how a repeated key's second value is quoted when `text`
    // is not its JSON text (null, true, false).
    bool scalar(const std::string& what, Kind kind, const std::string& text, const std::string& literal = {}) {
        if (depth_ == 0) top_level();
        // The second value of a repeated key is quoted whatever its type.
        const std::string& quoted = literal.empty() ? text : literal;
        if (depth_ == 2 && earlier_) {
            element(quoted);
            return true;
        }
        if (depth_ == 2) wrong_type("an array holding " + what);
        if (key_->kind != kind && !earlier_) wrong_type(what);
        add(earlier_ ? quoted : text);
        return true;
    }

    Given given(const std::string& text) const { return Given{key_->key, text, origin_, key_->json}; }

    void add(const std::string& text) {
        if (earlier_) refuse_twice(*earlier_, given(text));
        values.push_back(given(text));
    }

    std::string origin_;
    int depth_ = 0;
    const FileKey* key_ = nullptr;
    std::optional<Given> earlier_;  // the first value of a key met again
    size_t elements_ = 0;
    std::string text_;
};

}  // namespace

namespace {

// The deep view's numbers go into the text as they are, every digit: a
// JSON number of the library would be a double. Each stands in the object
// as a placeholder string, replaced once the object is written.
const char* const kDeepKeys[] = {"bounds", "center", "view_width"};

std::string placeholder(const char* key) { return std::string("\x01") + key; }

json settings_object(const RenderSettings& s) {
    json j;
    j["version"] = kVersion;
    j["family"] = s.family;
    if (s.is_formula()) {
        j["formula"] = formula_to_utf8(s.formula);
        j["mode"] = s.mode == FormulaMode::Julia ? "julia" : "mandel";
    }
    j["power"] = s.power;
    j["c"] = {s.c_re, s.c_im};
    if (!s.deep) {
        j["bounds"] = {s.view.x_min, s.view.y_min, s.view.x_max, s.view.y_max};
    } else if (s.deep_view.has_bounds()) {
        j["bounds"] = placeholder("bounds");
    } else {
        j["center"] = placeholder("center");
        j["view_width"] = placeholder("view_width");
    }
    // Written only when asked for: pictures of the module read as before.
    if (s.engine != Engine::Auto) j["engine"] = s.engine == Engine::Deep ? "deep" : "double";
    j["size"] = {s.width, s.height};
    j["iterations"] = s.iterations;
    j["period"] = s.period;
    j["shift_even"] = s.shift_even;
    j["shift_odd"] = s.shift_odd;
    j["tile"] = s.tile;
    j["supersample"] = s.supersample;
    // The wheel's pictures keep the settings text they always had.
    if (s.colouring == Colouring::Smooth) {
        j["colouring"] = "smooth";
        j["palette"] = palette_text(s.palette);
    }
    return j;
}

std::string settings_text(const RenderSettings& s, int indent) {
    // ASCII only, so the text fits a PNG tEXt chunk (Latin-1).
    std::string text = settings_object(s).dump(indent, ' ', true);
    if (!s.deep) return text;
    const DeepView& v = s.deep_view;
    for (const char* key : kDeepKeys) {
        const std::string numbers = std::string(key) == "bounds"
                                        ? "[" + v.x_min + ", " + v.y_min + ", " + v.x_max + ", " + v.y_max + "]"
                                    : std::string(key) == "center" ? "[" + v.center_x + ", " + v.center_y + "]"
                                                                   : v.width;
        const std::string stand_in = json(placeholder(key)).dump(-1, ' ', true);
        if (const size_t at = text.find(stand_in); at != std::string::npos) text.replace(at, stand_in.size(), numbers);
    }
    return text;
}

}  // namespace

std::string settings_to_json(const RenderSettings& s) { return settings_text(s, -1); }

std::string settings_file_text(const RenderSettings& s) { return settings_text(s, 2) + "\n"; }

std::vector<Given> settings_from_json(const std::string& text, const std::string& origin) {
    if (text.size() > kMaxSettingsBytes)
        throw SettingsError(origin, "", "", "at most 1 MiB",
                            origin + ": the settings are longer than 1 MiB; no settings text is that long");
    Reader reader(origin);
    json::sax_parse(text, &reader);
    std::vector<Given> values;
    for (Given& g : reader.values) {
        if (g.key != "version") {
            values.push_back(std::move(g));
            continue;
        }
        if (parse_whole(g) != kVersion)
            refuse(g, "is not a known settings version", std::to_string(kVersion));
    }
    return values;
}

std::string read_settings_file(const Given& file) {
    const std::string name = excerpt(file.value, 200);
    std::FILE* in = std::fopen(file.value.c_str(), "rb");
    if (in == nullptr)
        throw SettingsError(file.origin, file.key, name, "a readable JSON file",
                            place_of(file) + ": cannot read '" + name + "': " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    size_t n = 0;
    while (text.size() <= kMaxSettingsBytes && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, n);
    const bool failed = std::ferror(in) != 0;
    const int error = errno;
    std::fclose(in);
    if (failed)
        throw SettingsError(file.origin, file.key, name, "a readable JSON file",
                            place_of(file) + ": cannot read '" + name + "': " + std::strerror(error));
    if (text.size() > kMaxSettingsBytes)
        throw SettingsError(file.origin, file.key, name, "at most 1 MiB",
                            place_of(file) + ": '" + name +
                                "' is longer than 1 MiB; a params file holds a few hundred bytes");
    return text;
}

}  // namespace tavrin::host
