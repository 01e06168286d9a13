/*
 * Turns settings written as text into checked RenderSettings, and turns such settings back into
 * arguments. resolve works with two layers: the values given directly, and a middle layer read
 * from the PNG, params file or preset they name. It settles the family first, since that fixes the
 * defaults and which keys apply, then lays the middle and given values over those defaults. The
 * view is carried twice, as doubles for the module and as decimal texts for the deep engine, and
 * the two must change together. The engine is chosen once the view is complete, and check_settings
 * runs last.
 */
#include "settings/settings_source.h"

#include <optional>
#include <string_view>

#include "settings/decimal_text.h"
#include "settings/families.h"
#include "settings/formula_text.h"
#include "settings/palette.h"
#include "settings/params_json.h"
#include "settings/png_settings.h"
#include "settings/settings_check.h"
#include "settings/value_parsing.h"
#include "settings/value_text.h"

namespace tavrin::host {

namespace {

// The order here is the order in which messages list the allowed settings. A key missing from this
// list is refused by given_layer and query_source before its value is parsed.
const std::vector<std::string> kKeys{"family", "formula", "mode", "power", "c", "size", "bounds",
                                     "center", "zoom", "view-width", "iterations", "period",
                                     "shift-even", "shift-odd", "tile", "supersample", "engine",
                                     "colouring", "palette", "preset", "params", "from"};

// Pairs of keys that one source may not give together.
constexpr std::pair<const char*, const char*> kExclusive[] = {
    {"bounds", "center"}, {"bounds", "zoom"},    {"bounds", "view-width"}, {"zoom", "view-width"},
    {"formula", "family"}, {"from", "params"},   {"from", "preset"},       {"params", "preset"},
    {"preset", "family"},  {"preset", "formula"},
};

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

std::string family_names() {
    std::vector<std::string> names;
    for (const Family& f : families()) names.emplace_back(f.name);
    return joined(names);
}

std::string preset_names() {
    std::vector<std::string> names;
    for (const Preset& p : presets()) names.emplace_back(p.name);
    return joined(names);
}

// "PLACE: PROBLEM" for faults that are not about the value's form.
[[noreturn]] void refuse_setting(const Given& g, const std::string& problem, const std::string& allowed) {
    throw SettingsError(g.origin, g.key, excerpt(g.value), allowed, place_of(g) + ": " + problem);
}

bool known_key(std::string_view key) {
    for (const std::string& k : kKeys)
        if (k == key) return true;
    return false;
}

// By default the message lists all of kKeys; query_source passes a shorter list, without the keys
// a query may not use. The key goes through excerpt as well as the value, since here it is
// arbitrary input.
[[noreturn]] void refuse_unknown_key(const std::string& origin, const std::string& key, const std::string& value,
                                     const std::string& allowed = joined(kKeys)) {
    const std::string shown = excerpt(key);
    const std::string place = origin == kCommandLine ? "--" + shown : origin + ": " + shown;
    throw SettingsError(origin, shown, excerpt(value), allowed, place + ": unknown setting; allowed: " + allowed);
}

// The values of one source, in the order they came. find returns a pointer into the vector, so
// adding or dropping a value makes earlier results unusable; resolve does its dropping before it
// takes the pointers it keeps.
struct Layer {
    std::vector<Given> values;

    const Given* find(std::string_view key) const {
        for (const Given& g : values)
            if (g.key == key) return &g;
        return nullptr;
    }
    // Removes the first match; a layer built by given_layer has no second one, and an absent key
    // is no error.
    void drop(std::string_view key) {
        for (auto it = values.begin(); it != values.end(); ++it)
            if (it->key == key) {
                values.erase(it);
                return;
            }
    }
};

// Takes the source's texts without parsing them, and refuses unknown keys, a key given twice and
// pairs that exclude each other. The label is how messages name the value: --zoom on the command
// line, zoom from other sources.
Layer given_layer(const SettingsSource& source) {
    Layer layer;
    for (const SettingText& t : source.values) {
        if (!known_key(t.key)) refuse_unknown_key(source.origin, t.key, t.value);
        Given g{t.key, t.value, source.origin, source.origin == kCommandLine ? "--" + t.key : t.key};
        if (const Given* earlier = layer.find(t.key)) refuse_twice(*earlier, g);
        layer.values.push_back(std::move(g));
    }
    // These exclusions hold within the given layer. Across layers the same keys may meet, so
    // --zoom can be applied to bounds from a file.
    for (const auto& [a, b] : kExclusive) {
        const Given* first = layer.find(a);
        const Given* second = layer.find(b);
        if (first && second)
            throw SettingsError(first->origin, first->key, excerpt(first->value), "one of the two",
                                place_of(*first) + " excludes " + second->label);
    }
    return layer;
}

// A preset is written out as texts under its own origin, so it passes through the same parsing as
// a file and its values are traced to the preset. It adds no period, which therefore follows the
// iteration count.
Layer preset_layer(const Given& named) {
    const Preset* p = find_preset(named.value);
    if (p == nullptr) refuse(named, "is not a preset", preset_names() + " (see tavrin list)");
    const Family& f = *find_family(p->family);
    const std::string origin = "preset " + std::string(p->name);
    Layer layer;
    const auto add = [&](const char* key, std::string value) {
        layer.values.push_back(Given{key, std::move(value), origin, key});
    };
    add("family", std::string(p->family));
    // Deep presets hold centre and width as decimal texts, which pass through with all their
    // digits; the other presets hold doubles and are turned into text here.
    if (!p->deep_center_x.empty()) {
        add("center", std::string(p->deep_center_x) + "," + std::string(p->deep_center_y));
        add("view-width", std::string(p->deep_width));
    } else {
        add("center", pair_text(p->center_x, p->center_y));
        add("view-width", number_text(p->view_width));
    }
    add("iterations", std::to_string(p->iterations));
    // Zero is what RenderSettings starts with, so it can be left out. Power and c are added just
    // for families that take them, the same rule that drop_unused applies.
    if (p->shift_even != 0) add("shift-even", std::to_string(p->shift_even));
    if (f.takes_power) add("power", std::to_string(p->power));
    if (f.takes_c) add("c", pair_text(p->c_re, p->c_im));
    return layer;
}

// The family a layer names: a formula text, or a family by name.
struct Pick {
    const Family* family = nullptr;  // null for a formula
    std::string formula;             // the module's bytes
    std::optional<Given> where;  // a copy: layers drop values later
};

// Returns nothing when the layer names no family, and the caller then falls back to the layer
// below. A formula counts as a family of its own: family "formula" may stand beside the formula
// text, another family beside it is refused, and "formula" without a text is refused too.
std::optional<Pick> pick_of(const Layer& layer) {
    const Given* formula = layer.find("formula");
    const Given* family = layer.find("family");
    if (formula) {
        if (family && family->value != "formula")
            refuse_setting(*formula, "is given with family '" + excerpt(family->value) + "'",
                           "a formula with family \"formula\", or a family without one");
        // resolve picks from both layers, so a file's formula is checked here even when a given
        // family is about to replace it.
        const CheckedFormula checked = check_formula(formula->value);
        if (checked.problem)
            throw SettingsError(formula->origin, formula->key, excerpt(formula->value), "a fully parenthesised formula",
                                describe_problem(formula->value, *checked.problem, place_of(*formula)),
                                checked.problem->column);
        return Pick{nullptr, checked.bytes, *formula};
    }
    if (!family) return std::nullopt;
    if (family->value == "formula") refuse_setting(*family, "'formula' needs the formula text itself", "a formula text");
    const Family* f = find_family(family->value);
    if (f == nullptr) refuse(*family, "is not a family", family_names() + "; or a formula");
    return Pick{f, "", *family};
}

// Nothing means the layer is silent about the mode. Just the two exact spellings are accepted, and
// refuse throws for the rest, so there is no other way out.
std::optional<FormulaMode> mode_of(const Layer& layer) {
    const Given* mode = layer.find("mode");
    if (!mode) return std::nullopt;
    if (mode->value == "julia") return FormulaMode::Julia;
    if (mode->value == "mandel") return FormulaMode::Mandel;
    refuse(*mode, "is not a formula mode", "mandel (c is the pixel) or julia (c is fixed)");
}

const Family& defaults_of(const Pick& pick, FormulaMode mode) {
    return pick.family ? *pick.family : formula_defaults(mode == FormulaMode::Julia);
}

// A value that the family in force at its layer does not use is refused,
// unless it is the value the family has anyway (as files written by older
// versions hold); then it is dropped, so that a later family starts from
// its own defaults.
void drop_unused(Layer& layer, const Pick& pick, FormulaMode mode) {
    const std::string name = pick.family ? std::string(pick.family->name) : "formula";
    if (const Given* g = layer.find("mode"); g && pick.family) {
        // mode_of cannot come back empty here, as the key was just found. For a named family
        // mandel changes nothing and is dropped, while julia is refused.
        if (*mode_of(layer) != FormulaMode::Mandel) refuse_setting(*g, "applies to --formula only", "");
        layer.drop("mode");
    }
    if (const Given* g = layer.find("power"); g && pick.family && !pick.family->takes_power) {
        // 2 is the power RenderSettings starts with: a file for a family without a power may state
        // 2, while 3 is refused.
        if (parse_whole(*g) != 2)
            refuse_setting(*g, name + " has no power; only mandelbrot, julia and --formula use it", "");
        layer.drop("power");
    }
    // c is a setting for families that take it and for formulas in julia mode. Elsewhere a stated
    // c must equal the family's default exactly, in both parts, to be dropped quietly.
    const bool fixed_c = pick.family ? pick.family->takes_c : mode == FormulaMode::Julia;
    if (const Given* g = layer.find("c"); g && !fixed_c) {
        const std::vector<double> c = parse_numbers(*g, 2, "RE,IM");
        const Family& d = defaults_of(pick, mode);
        if (c[0] != d.c_re || c[1] != d.c_im)
            refuse_setting(*g, (pick.family ? name : std::string("--mode mandel")) +
                                   " takes c from each pixel's point; a fixed c needs julia, dragon, salamander, "
                                   "pearls or --mode julia",
                           "");
        layer.drop("c");
    }
}

// Values a lower layer gave for its own family that the final family does
// not use: they do not carry over (a julia-mode file's c under --mode mandel).
void forget_unused(Layer& layer, const Pick& pick, FormulaMode mode) {
    // Unlike drop_unused, this drops without looking at the values, since they were right for the
    // family the lower layer named.
    if (pick.family) layer.drop("mode");
    if (pick.family && !pick.family->takes_power) layer.drop("power");
    if (pick.family ? !pick.family->takes_c : mode != FormulaMode::Julia) layer.drop("c");
}

struct Square {
    double center_x, center_y, width;
};

struct SquareText {
    std::string center_x, center_y, width;
};

// A width; past the deepest zoom on any view, refused before its quotients
// leave MPFR's range.
Decimals view_width_of(const Given& g) {
    // The bound of -20000 leaves room beyond the zoom limit of 1e10000: a width of 1e-20001 stops
    // here, while 1e-15000 goes on to the later checks, which know the family's own width.
    const Decimals w = parse_positive_decimal(g);
    if (decimal_magnitude(w.texts[0]) < -2 * kDeepestZoomExponent)
        refuse(g, "is narrower than any engine goes",
               "a view at least 1e-" + std::to_string(kDeepestZoomExponent) + " of the family's width");
    return w;
}

Engine parse_engine(const Given& g) {
    if (g.value == "auto") return Engine::Auto;
    if (g.value == "double") return Engine::Double;
    if (g.value == "deep") return Engine::Deep;
    refuse(g, "is not an engine",
           "auto (the module where double precision holds, the deep engine past it), double or deep");
}

// Colouring: a palette alone asks for smooth colouring; a palette with
// --colouring wheel in one source is refused, and --colouring wheel over a
// file's palette sets it aside. Smooth without a palette takes the default.
void resolve_colouring(const Layer& given, const Layer& middle, SettingOrigins& origins, RenderSettings& s) {
    // Also validates the word: anything but wheel or smooth is refused, and a missing setting
    // counts as not wheel.
    const auto wheel = [&](const Given* colouring) {
        if (!colouring) return false;
        if (colouring->value == "wheel") return true;
        if (colouring->value != "smooth")
            refuse(*colouring, "is not a colouring", "wheel (the module's six sectors) or smooth (a gradient)");
        return false;
    };
    // Each source is tested by itself, so a palette given over a file's wheel is not mistaken for
    // a contradiction within one source.
    for (const Layer* layer : {&given, &middle}) {
        const Given* palette = layer->find("palette");
        if (palette && wheel(layer->find("colouring")))
            refuse_setting(*palette, "colours smooth pictures only", "--colouring smooth, or no palette");
    }
    const Given* given_colouring = given.find("colouring");
    const Given* given_palette = given.find("palette");
    // A palette given without a colouring hides the colouring of the lower layer, so --palette
    // over a file's wheel turns smooth.
    const Given* colouring = given_colouring ? given_colouring : given_palette ? nullptr : middle.find("colouring");
    // A given wheel hides the lower layer's palette in turn, and s.palette stays empty.
    const Given* palette = given_palette ? given_palette : wheel(given_colouring) ? nullptr : middle.find("palette");
    if (colouring) origins.set(*colouring);
    // An explicit colouring decides; without one, the presence of a palette does. With neither,
    // the wheel that RenderSettings starts with stays.
    if (colouring ? wheel(colouring) : !palette) return;
    s.colouring = Colouring::Smooth;
    if (palette) {
        s.palette = palette_of(*palette);
        origins.set(*palette);
    } else {
        s.palette = *find_palette(kDefaultPalette);
    }
}

}  // namespace

const std::vector<std::string>& setting_keys() { return kKeys; }

const std::vector<std::string>& view_keys() {
    static const std::vector<std::string> keys{"bounds", "center", "zoom", "view-width"};
    return keys;
}

bool is_view_key(std::string_view key) {
    for (const std::string& k : view_keys())
        if (k == key) return true;
    return false;
}

namespace {

// The finished settings together with the frame: the view as the family, preset or file leaves it,
// before a given center, zoom, view-width or bounds changes it.
struct Resolved {
    RenderSettings settings;
    ViewFrame frame;
};

// The steps rely on their order: layers, family and mode, unused values, defaults, size before
// view, view before engine, and the checks at the end. The first fault throws. No result is kept
// between calls, so each call reads the named file anew.
Resolved resolve(const SettingsSource& source) {
    Layer given = given_layer(source);
    Layer middle;
    // from, params and preset exclude one another in given_layer, so at most one of these branches
    // applies and their order does not matter. With none of them the middle layer stays empty.
    if (const Given* from = given.find("from")) {
        middle.values = settings_from_json(read_png_settings(*from), excerpt(from->value, 200));
    } else if (const Given* params = given.find("params")) {
        middle.values = settings_from_json(read_settings_file(*params), excerpt(params->value, 200));
    } else if (const Given* preset = given.find("preset")) {
        middle = preset_layer(*preset);
    }

    // The family in force at each layer, then the one that renders.
    const Pick middle_pick = pick_of(middle).value_or(Pick{find_family("mandelbrot"), "", std::nullopt});
    // The middle layer's own family and mode are needed even when given ones replace them, because
    // its values are judged by them first.
    const FormulaMode middle_mode = mode_of(middle).value_or(FormulaMode::Mandel);
    const Pick pick = pick_of(given).value_or(middle_pick);
    const FormulaMode mode = mode_of(given).value_or(middle_mode);
    // Each layer is first held to the family in force there, so a file with a value its own family
    // cannot use is refused. After that forget_unused silently drops what the final family does
    // not take; the other way round, the file's error would vanish.
    drop_unused(middle, middle_pick, middle_mode);
    drop_unused(given, pick, mode);
    forget_unused(middle, pick, mode);
    // A given value wins over the middle layer's. Both layers have lost their unused mode, power
    // and c by now, so what is found applies to the family that renders.
    const auto top = [&](std::string_view key) {
        const Given* g = given.find(key);
        return g ? g : middle.find(key);
    };

    SettingOrigins origins;
    // An absent key leaves the field as it was and records no origin, so messages name the setting
    // as a flag.
    const auto whole = [&](const char* key, int& out) {
        if (const Given* g = top(key)) {
            out = parse_whole(*g);
            origins.set(*g);
        }
    };

    // 1. The family's defaults.
    const Family& d = defaults_of(pick, mode);
    // Fields not set below, such as size, tile and supersample when no layer states them, keep the
    // initialisers of RenderSettings.
    RenderSettings s;
    s.family = pick.family ? std::string(pick.family->name) : "formula";
    s.formula = pick.formula;
    s.mode = mode;
    s.c_re = d.c_re;
    s.c_im = d.c_im;
    s.iterations = d.iterations;
    if (pick.where) origins.set(*pick.where);
    if (const Given* g = top("mode")) origins.set(*g);

    // 2 and 3. The preset's or file's values, then the given ones.
    whole("power", s.power);
    if (const Given* g = top("c")) {
        const std::vector<double> c = parse_numbers(*g, 2, "RE,IM");
        s.c_re = c[0];
        s.c_im = c[1];
        origins.set(*g);
    }
    if (const Given* g = top("size")) {
        const ImageSize size = parse_size(*g);
        s.width = size.width;
        s.height = size.height;
        origins.set(*g);
    }
    whole("iterations", s.iterations);
    whole("shift-even", s.shift_even);
    whole("shift-odd", s.shift_odd);
    whole("tile", s.tile);
    whole("supersample", s.supersample);
    resolve_colouring(given, middle, origins, s);
    // The wheel's sectors end at the period: counts at or above it keep the
    // (black) bytes under them, so the period follows the iteration bound
    // unless it was chosen (a file chose it when it differs from the file's
    // own bound).
    const Given* middle_period = middle.find("period");
    const Given* middle_iterations = middle.find("iterations");
    // A file with 500 iterations and period 500 under --iterations 1000 gets period 1000; one with
    // 500 iterations and period 100 keeps 100. A file that states a period without iterations
    // counts as having chosen it.
    if (given.find("period") ||
        (middle_period && (!middle_iterations || parse_whole(*middle_period) != parse_whole(*middle_iterations))))
        whole("period", s.period);
    else
        s.period = s.iterations;

    // The view in force after the preset or file: the family's, the
    // preset's square view, or a file's bounds. The decimal texts follow
    // the doubles step by step, for the deep engine.
    Square square{d.center_x, d.center_y, d.view_width};
    SquareText square_text{number_text(d.center_x), number_text(d.center_y), number_text(d.view_width)};
    std::optional<View> bounds;
    std::optional<DeepView> bounds_text;
    // A view value past the doubles (zoom 1e400): only the deep engine reads it.
    std::optional<Given> past_doubles;
    // Keeps the first value that does not fit a double and refuses nothing yet, since whether it
    // matters depends on the engine chosen further down.
    const auto note = [&](const Given& g, const Decimals& d) {
        if (!d.finite && !past_doubles) past_doubles = g;
    };
    // Records no origin, unlike read_center and read_width; the caller does so. The three empty
    // texts are the square view's, and a filled x_min is what makes has_bounds true.
    const auto read_bounds = [&](const Given& g, View& view, DeepView& text) {
        const Decimals b = parse_decimals(g, 4, "XMIN,YMIN,XMAX,YMAX");
        note(g, b);
        view = View{b.values[0], b.values[1], b.values[2], b.values[3]};
        text = DeepView{"", "", "", b.texts[0], b.texts[1], b.texts[2], b.texts[3]};
    };
    // A centre or width sets its part of a square view, the doubles and the
    // texts together, from a preset or file as from the command line.
    const auto read_center = [&](const Given& g, Square& view, SquareText& text) {
        const Decimals c = parse_decimals(g, 2, "X,Y");
        note(g, c);
        view.center_x = c.values[0];
        view.center_y = c.values[1];
        text.center_x = c.texts[0];
        text.center_y = c.texts[1];
        // The view has a single origin, held by the last value read: with --center and --zoom
        // together, a problem with the view is traced to the zoom.
        origins.set_view(g);
    };
    const auto read_width = [&](const Given& g, Square& view, SquareText& text) {
        const Decimals w = view_width_of(g);
        note(g, w);
        view.width = w.values[0];
        text.width = w.texts[0];
        origins.set_view(g);
    };
    // Bounds take precedence in this layer; center and view-width are then not read.
    if (const Given* g = middle.find("bounds")) {
        bounds.emplace();
        bounds_text.emplace();
        read_bounds(*g, *bounds, *bounds_text);
        origins.set_view(*g);
    } else {
        if (const Given* g = middle.find("center")) read_center(*g, square, square_text);
        if (const Given* g = middle.find("view-width")) read_width(*g, square, square_text);
    }

    const Given* given_center = given.find("center");
    const Given* given_zoom = given.find("zoom");
    const Given* given_width = given.find("view-width");
    // Given bounds replace the view outright, so the settings keep nothing of the middle layer's
    // view.
    if (const Given* g = given.find("bounds")) {
        read_bounds(*g, s.view, s.deep_view);
        origins.set_view(*g);
    } else if (given_center || given_zoom || given_width) {
        // Center, zoom and view-width adjust the view beneath them. A file's bounds -2,-1,1,1
        // become centre -0.5,0 and width 3; --center alone then keeps width 3, and --zoom 10 makes
        // it 0.3.
        Square v = bounds ? Square{bounds->center_x(), bounds->center_y(), bounds->width()} : square;
        SquareText t = square_text;
        // The texts are worked out from the bounds' own digits and not from the doubles in v,
        // which would cut a deep view down to double precision.
        if (bounds_text) {
            t.center_x = decimal_midpoint(bounds_text->x_min, bounds_text->x_max);
            t.center_y = decimal_midpoint(bounds_text->y_min, bounds_text->y_max);
            t.width = decimal_difference(bounds_text->x_max, bounds_text->x_min);
        }
        if (given_center) read_center(*given_center, v, t);
        if (given_zoom) {
            const Decimals z = parse_positive_decimal(*given_zoom);
            note(*given_zoom, z);
            // Past the deepest zoom, the quotient's exponent would leave MPFR's range.
            if (decimal_magnitude(z.texts[0]) > 2 * kDeepestZoomExponent)
                refuse(*given_zoom, "is deeper than any engine goes",
                       "zoom at most 1e" + std::to_string(kDeepestZoomExponent));
            // Must be recorded before the division, because the zoom limit is stated against the
            // undivided width.
            origins.set_zoom_base(v.width);
            v.width /= z.values[0];
            t.width = decimal_quotient(t.width, z.texts[0]);
            origins.set_view(*given_zoom);
        }
        if (given_width) read_width(*given_width, v, t);
        // Needs s.width and s.height settled, which is why the size is read before the view.
        s.view = view_around(v.center_x, v.center_y, v.width, s.width, s.height);
        s.deep_view = DeepView{t.center_x, t.center_y, t.width, "", "", "", ""};
    } else if (bounds) {
        // A new size keeps a square view square, around the same centre
        // with the same width; bounds with other pixels stay as they are.
        ImageSize before{RenderSettings{}.width, RenderSettings{}.height};
        // Bounds from a file that names no size are judged against the default 1024 x 768.
        if (const Given* g = middle.find("size")) before = parse_size(*g);
        // Bounds -2,-1.5,2,1.5 at 1024 x 768 have square pixels, as 4/1024 = 3/768. At 800 x 800
        // they would not, so the view is rebuilt around 0,0 with width 4 and then spans -2 to 2 in
        // y.
        if (has_square_pixels(*bounds, before.width, before.height) &&
            !has_square_pixels(*bounds, s.width, s.height)) {
            s.view = view_around(bounds->center_x(), bounds->center_y(), bounds->width(), s.width, s.height);
            s.deep_view = DeepView{decimal_midpoint(bounds_text->x_min, bounds_text->x_max),
                                   decimal_midpoint(bounds_text->y_min, bounds_text->y_max),
                                   decimal_difference(bounds_text->x_max, bounds_text->x_min), "", "", "", ""};
        } else {
            // Unchanged bounds are copied and not rebuilt from a centre and width, so no rounding
            // creeps in.
            s.view = *bounds;
            s.deep_view = *bounds_text;
        }
    } else {
        s.view = view_around(square.center_x, square.center_y, square.width, s.width, s.height);
        s.deep_view = DeepView{square_text.center_x, square_text.center_y, square_text.width, "", "", "", ""};
    }

    if (const Given* g = top("engine")) {
        s.engine = parse_engine(*g);
        origins.set(*g);
    }
    // Reads the view, size, tile, supersample and zoom base, so it has to come after all of them.
    choose_engine(s, origins);
    // The module reads doubles: a value past them is refused as it always was.
    if (!s.deep && past_doubles) {
        // zoom and view-width share one wording. What remains is bounds with 4 numbers or center
        // with 2, the other keys that note is called for.
        if (past_doubles->key == "zoom" || past_doubles->key == "view-width")
            refuse(*past_doubles, "is not a finite number above 0", "");
        refuse(*past_doubles, "is not " + std::string(past_doubles->key == "bounds" ? "XMIN,YMIN,XMAX,YMAX" : "X,Y"),
               std::string(past_doubles->key == "bounds" ? "4" : "2") +
                   " finite numbers separated by commas, no blanks");
    }
    check_settings(s, origins);
    // Built from bounds or square, which the given view options leave alone as they work on the
    // copies v and t. The frame is therefore the same under --zoom 1 and --zoom 1000.
    const ViewFrame frame = bounds ? ViewFrame{bounds->center_x(), bounds->center_y(), bounds->width()}
                                   : ViewFrame{square.center_x, square.center_y, square.width};
    return Resolved{s, frame};
}

}  // namespace

RenderSettings resolve_settings(const SettingsSource& source) { return resolve(source).settings; }

// Goes through the full resolution, so it throws for faulty settings just as resolve_settings
// does.
ViewFrame view_frame(const SettingsSource& source) { return resolve(source).frame; }

// Resolves once for both results. Calling the two functions above instead would read the source
// twice, which a pipe named by from does not allow.
SettingsWithFrame resolve_settings_with_frame(const SettingsSource& source) {
    Resolved r = resolve(source);
    return SettingsWithFrame{std::move(r.settings), r.frame};
}

// shell_word is applied to each argument by itself, so that a formula with its parentheses stays
// one word when the line is pasted into a shell.
std::string render_command_line(const RenderSettings& s) {
    std::string line = "tavrin render";
    for (const std::string& arg : render_arguments(s)) {
        line += ' ';
        line += shell_word(arg);
    }
    return line;
}

// Goes the opposite way to resolve and spells out defaults too, so the arguments do not lean on a
// family's default iterations, c or view. The texts are unquoted; render_command_line adds the
// quoting.
std::vector<std::string> render_arguments(const RenderSettings& s) {
    std::vector<std::string> args;
    const Family* family = find_family(s.family);
    const bool julia = s.mode == FormulaMode::Julia;
    if (s.is_formula()) args.insert(args.end(), {"--formula", formula_to_utf8(s.formula), "--mode", julia ? "julia" : "mandel"});
    else args.insert(args.end(), {"--family", s.family});
    // Power and c are left out where the family has none, because drop_unused refuses a value
    // there that differs from the default.
    if (s.is_formula() || (family && family->takes_power)) args.insert(args.end(), {"--power", std::to_string(s.power)});
    if (s.is_formula() ? julia : family && family->takes_c) args.insert(args.end(), {"--c", pair_text(s.c_re, s.c_im)});
    // auto is left unsaid, so the engine is chosen again from the view when the arguments are
    // resolved.
    if (s.engine != Engine::Auto) args.insert(args.end(), {"--engine", s.engine == Engine::Deep ? "deep" : "double"});
    const DeepView& v = s.deep_view;
    std::vector<std::string> view{"--bounds", bounds_text(s.view)};
    // For the deep engine the decimal texts replace the double bounds, in the form they are held:
    // four bounds, or a centre with a width. kExclusive lets center and view-width stand together.
    if (s.deep && v.has_bounds()) view = {"--bounds", v.x_min + "," + v.y_min + "," + v.x_max + "," + v.y_max};
    else if (s.deep) view = {"--center", v.center_x + "," + v.center_y, "--view-width", v.width};
    args.insert(args.end(), {"--size", size_text(s.width, s.height)});
    args.insert(args.end(), view.begin(), view.end());
    args.insert(args.end(),
                {"--iterations",
                 std::to_string(s.iterations), "--period", std::to_string(s.period), "--shift-even",
                 std::to_string(s.shift_even), "--shift-odd", std::to_string(s.shift_odd), "--tile",
                 std::to_string(s.tile), "--supersample", std::to_string(s.supersample)});
    // The wheel needs neither flag, being the default, and a palette beside it would be refused.
    if (s.colouring == Colouring::Smooth)
        args.insert(args.end(), {"--colouring", "smooth", "--palette", palette_text(s.palette)});
    return args;
}

// Checks a query's pairs and collects them without resolving; ranges and the family are left to
// resolve. The origin "query" makes messages name a bare key and not a flag with dashes.
SettingsSource query_source(const std::vector<std::pair<std::string, std::string>>& query) {
    SettingsSource source{"query", {}};
    std::vector<std::string> query_keys;
    for (const std::string& k : kKeys)
        if (k != "params" && k != "from") query_keys.push_back(k);
    for (const auto& [key, value] : query) {
        // Both keys are in kKeys, so known_key would let them pass; they need this test of their
        // own.
        if (key == "params" || key == "from")
            throw SettingsError(source.origin, key, excerpt(value), "the settings themselves",
                                source.origin + ": " + key + ": a query may not read files; give the settings themselves");
        if (!known_key(key)) refuse_unknown_key(source.origin, key, value, joined(query_keys));
        const Given g{key, value, source.origin, key};
        // The length test keeps size() - 5 from wrapping around for values shorter than the
        // ending.
        if (key == "palette" && value.size() >= 5 && value.compare(value.size() - 5, 5, ".json") == 0)
            refuse(g, "names a file, which a query may not read", "a palette's name or its gradient's JSON text");
        // Repeats are refused, so source.values cannot grow past the list of keys and this scan
        // stays short.
        for (const SettingText& earlier : source.values)
            if (earlier.key == key) refuse_twice(Given{key, earlier.value, source.origin, key}, g);
        // A decoded %00 or %0A would reach messages, logs and the copied
        // command line, and bytes that are not UTF-8 the page's JSON; no
        // setting's text needs either.
        switch (text_fault(value)) {
        // refuse throws, so one case does not run on into the next.
        case TextFault::Control: refuse(g, "holds a control character", "printable text");
        case TextFault::NotUtf8: refuse(g, "is not UTF-8 text", "printable text in UTF-8");
        case TextFault::None: break;
        }
        source.values.push_back(SettingText{key, value});
    }
    return source;
}

}  // namespace tavrin::host
