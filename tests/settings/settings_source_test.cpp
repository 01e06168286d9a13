// The settings language: the order in which sources apply, written as a
// table; the faults each source can hold, named by source and key; and the
// arguments that render a picture again.
#include "settings/settings_source.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>

#include "program_runner.h"
#include "image/image_writer.h"
#include "render/block_request.h"
#include "settings/palette.h"
#include "settings/png_settings.h"
#include "settings/params_json.h"
#include "settings/settings_check.h"

namespace {

using namespace tavrin::host;
using Values = std::vector<SettingText>;

// "@" in a value stands for the case's params file.
SettingsSource with_file(Values values, const ScratchDir& dir, const std::string& json) {
    // The name is fixed because the fault rows below expect "view.json: " in their messages. The
    // file is written for every row, even with an empty text and no "@" to point at it.
    const std::string path = dir.file("view.json");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The length is passed explicitly, so the bytes go down as they are, among them ones that are
    // not UTF-8, which the JSON rows rely on.
    std::fwrite(json.data(), 1, json.size(), f);
    std::fclose(f);
    // The list is this function's own copy, so the row it came from keeps its "@". A value is
    // replaced when "@" is the whole of it, whatever its key, which lets "params" and "palette"
    // share one file text.
    for (SettingText& t : values)
        if (t.value == "@") t.value = path;
    // The source carries the path, not the file's content: the file is read later, by
    // resolve_settings, so the directory has to outlive that call. Rows meant for a query are
    // turned into one by the Fault test.
    return SettingsSource{kCommandLine, values};
}


// One row of the precedence table: the settings in given are resolved together with the optional
// file, and expect then checks the outcome. It checks just the fields the row is about, so a
// default changed elsewhere touches few rows.
struct OrderCase {
    // This becomes part of the test's name, for which GoogleTest takes letters, digits and
    // underscores and wants each name to be unique within the table.
    const char* name;
    Values given;
    std::string file;  // params file text for "@"
    std::function<void(const RenderSettings&)> expect;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OrderCase. Without it a failing row would be printed as a dump of the object's bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// Compares a view by centre and width. The tolerance scales with the width, so a deep view is held
// as strictly as a wide one: a width of 0.0025 allows 2.5e-15, still above the spacing of doubles
// near 0.7453, about 1.1e-16.
void expect_view(const RenderSettings& s, double cx, double cy, double width) {
    // The bounds are what is kept: centre and width only to their rounding.
    EXPECT_NEAR(s.view.center_x(), cx, 1e-12 * width);
    EXPECT_NEAR(s.view.center_y(), cy, 1e-12 * width);
    EXPECT_NEAR(s.view.width(), width, 1e-12 * width);
    // The height is checked through the pixel shape: width 3.5 on 1024x768 must be 2.625 high. A
    // view that was given as stretched bounds would fail here, so such rows compare its edges
    // directly instead.
    EXPECT_TRUE(has_square_pixels(s.view, s.width, s.height));
}

class Order : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Order, AppliesDefaultsThenPresetOrFileThenGivenValues) {
    ScratchDir dir;
    // Everything under test happens in this one call. It must not throw for any row of this table;
    // the settings that are refused have their own table further down.
    const RenderSettings s = resolve_settings(with_file(GetParam().given, dir, GetParam().file));
    GetParam().expect(s);
}

// Each row sets two or more layers against each other, or leaves one out, and checks which one
// wins. From the weakest up, they are the built-in defaults, the family's defaults, the preset or
// file, and the values given beside it. Where a row has a file, its text stands after the given
// values.
INSTANTIATE_TEST_SUITE_P(
    Table, Order,
    ::testing::Values(
        OrderCase{"nothing_given", {}, "",
                  [](const RenderSettings& s) {
                      EXPECT_EQ(s.family, "mandelbrot");
                      EXPECT_EQ(s.iterations, 64);
                      // No period was given, so it equals the iteration bound. The rows on presets
                      // and files below show the same rule with other numbers.
                      EXPECT_EQ(s.period, 64);
                      EXPECT_EQ(s.width, 1024);
                      EXPECT_EQ(s.height, 768);
                      expect_view(s, -0.75, 0.0, 3.5);
                  }},
        // Colouring: a palette alone is smooth; the wheel sets a file's palette aside.
        OrderCase{"colouring_is_the_wheel_unless_asked", {}, "",
                  [](const RenderSettings& s) {
                      EXPECT_EQ(s.colouring, Colouring::Wheel);
                      // With the wheel no palette is kept at all, so the resolved settings cannot
                      // name colours that the picture does not use.
                      EXPECT_TRUE(s.palette.stops.empty());
                  }},
        OrderCase{"a_palette_alone_is_smooth", {{"palette", "viridis"}}, "",
                  [](const RenderSettings& s) {
                      // Naming a palette is enough to switch from the default wheel to smooth
                      // colouring; no colouring key is needed.
                      EXPECT_EQ(s.colouring, Colouring::Smooth);
                      EXPECT_EQ(s.palette.name, "viridis");
                      // The number of stops and the last colour are checked together, so a table
                      // that was cut short or shifted by one entry would show.
                      EXPECT_EQ(s.palette.stops.size(), 256u);
                      EXPECT_EQ(s.palette.stops.back().rgb, 0xfde725u);
                  }},
        OrderCase{"smooth_alone_takes_the_default_palette", {{"colouring", "smooth"}}, "",
                  [](const RenderSettings& s) { EXPECT_TRUE(s.palette == *find_palette(kDefaultPalette)); }},
        OrderCase{"the_wheel_sets_a_files_palette_aside", {{"params", "@"}, {"colouring", "wheel"}},
                  R"({"colouring": "smooth", "palette": "fire"})",
                  [](const RenderSettings& s) {
                      // The wheel and a palette clash when they come from the same source, and are
                      // then refused (see palette_with_the_wheel in the fault table). Across two
                      // sources the given value wins, and the file's palette is dropped without
                      // complaint.
                      EXPECT_EQ(s.colouring, Colouring::Wheel);
                      EXPECT_TRUE(s.palette.stops.empty());
                  }},
        OrderCase{"a_files_palette_stays_smooth", {{"params", "@"}}, R"({"palette": "fire"})",
                  [](const RenderSettings& s) {
                      // The file names no colouring, so its palette implies smooth here just as
                      // the flag does.
                      EXPECT_EQ(s.colouring, Colouring::Smooth);
                      EXPECT_EQ(s.palette.name, "fire");
                  }},
        OrderCase{"a_given_palette_over_a_files_wheel", {{"params", "@"}, {"palette", "grey"}},
                  R"({"colouring": "wheel"})",
                  [](const RenderSettings& s) {
                      // The reverse of the wheel over a file's palette: the given palette
                      // overrides the file's explicit wheel and brings smooth colouring with it.
                      EXPECT_EQ(s.colouring, Colouring::Smooth);
                      EXPECT_EQ(s.palette.name, "grey");
                  }},
        OrderCase{"a_gradient_file_is_read_whole", {{"palette", "@"}},
                  R"({"stops": [[0, "#102030"], [1, "#F0e0D0"]], "span": 12.5, "offset": -2, "repeat": "mirror",
                      "inside": "#010203"})",
                  [](const RenderSettings& s) {
                      // The name is for palettes chosen by name. A gradient spelled out in stops
                      // has none, so its contents have to identify it.
                      EXPECT_EQ(s.palette.name, "");
                      // Stops the row here if the count is wrong, because the next line indexes
                      // the second stop.
                      ASSERT_EQ(s.palette.stops.size(), 2u);
                      // The file spells this colour "#F0e0D0", so hex digits are read in either
                      // case; the text written back further down has them in lower case.
                      EXPECT_EQ(s.palette.stops[1].rgb, 0xf0e0d0u);
                      EXPECT_EQ(s.palette.span, 12.5);
                      EXPECT_EQ(s.palette.offset, -2.0);
                      EXPECT_EQ(s.palette.repeat, GradientRepeat::Mirror);
                      EXPECT_EQ(s.palette.inside, 0x010203u);
                      // What the picture keeps is the gradient, not the file's name.
                      EXPECT_EQ(palette_text(s.palette),
                                R"({"stops":[[0,"#102030"],[1,"#f0e0d0"]],"span":12.5,"offset":-2,)"
                                R"("repeat":"mirror","inside":"#010203"})");
                  }},
        OrderCase{"family_defaults", {{"family", "julia"}}, "",
                  [](const RenderSettings& s) {
                      // Choosing a family replaces more than the name: c, the iteration bound and
                      // the view all change from the values in the first row, for instance 128
                      // iterations instead of 64.
                      EXPECT_EQ(s.c_re, -0.8);
                      EXPECT_EQ(s.c_im, 0.156);
                      EXPECT_EQ(s.iterations, 128);
                      expect_view(s, 0.0, 0.0, 3.6);
                  }},
        OrderCase{"preset_over_family_defaults", {{"preset", "douady-rabbit"}}, "",
                  [](const RenderSettings& s) {
                      // The preset brings its own family, so none has to be given. Its values then
                      // win over that family's defaults: c -0.123 over -0.8, 96 iterations over
                      // 128, and width 3.2 over 3.6.
                      EXPECT_EQ(s.family, "julia");
                      EXPECT_EQ(s.c_re, -0.123);
                      EXPECT_EQ(s.iterations, 96);
                      EXPECT_EQ(s.period, 96);
                      expect_view(s, 0.0, 0.0, 3.2);
                  }},
        OrderCase{"given_over_preset", {{"preset", "douady-rabbit"}, {"iterations", "500"}, {"c", "0.25,0"}}, "",
                  [](const RenderSettings& s) {
                      // Three layers meet here: julia's 128 iterations, the preset's 96 and the
                      // given 500. The period was not given, so it moves along with the bound to
                      // 500.
                      EXPECT_EQ(s.iterations, 500);
                      EXPECT_EQ(s.period, 500) << "the period follows the bound";
                      EXPECT_EQ(s.c_re, 0.25);
                  }},
        OrderCase{"zoom_magnifies_the_preset_view", {{"preset", "seahorse-valley"}, {"zoom", "4"}}, "",
                  [](const RenderSettings& s) { expect_view(s, -0.7453, 0.1127, 0.0025); }},
        OrderCase{"zoom_and_center_over_the_family_view", {{"zoom", "2"}, {"center", "-1,0.25"}}, "",
                  [](const RenderSettings& s) { expect_view(s, -1.0, 0.25, 1.75); }},
        OrderCase{"view_width_keeps_the_preset_centre", {{"preset", "airplane"}, {"view-width", "0.5"}}, "",
                  [](const RenderSettings& s) { expect_view(s, -1.7549, 0.0, 0.5); }},
        // The height of a view this wide overflows if its product is formed
        // first; the view is the one --bounds gives, to the bit.
        OrderCase{"view_width_near_the_largest_double", {{"center", "0,0"}, {"view-width", "1e306"}}, "",
                  [](const RenderSettings& s) {
                      // The expected edges follow from the 1024x768 default size: a width of 1e306
                      // gives a height of 7.5e305, hence 3.75e305 on either side of zero. Forming
                      // 1e306 * 768 first would be about 7.7e308, above the largest double of
                      // about 1.8e308.
                      const View b =
                          resolve_settings({kCommandLine, {{"bounds", "-5e305,-3.75e305,5e305,3.75e305"}}}).view;
                      EXPECT_TRUE(same_bits(s.view.x_min, b.x_min) && same_bits(s.view.y_min, b.y_min) &&
                                  same_bits(s.view.x_max, b.x_max) && same_bits(s.view.y_max, b.y_max));
                  }},
        OrderCase{"file_without_bounds_takes_the_family_view", {{"params", "@"}}, R"j({"family": "julia"})j",
                  [](const RenderSettings& s) {
                      // A file that names just a family resolves exactly as the family flag does:
                      // what the file leaves out comes from julia, not from the mandelbrot
                      // defaults.
                      EXPECT_EQ(s.family, "julia");
                      EXPECT_EQ(s.c_re, -0.8);
                      EXPECT_EQ(s.iterations, 128);
                      expect_view(s, 0.0, 0.0, 3.6);
                  }},
        OrderCase{"file_with_bounds_over_family_defaults", {{"params", "@"}},
                  R"j({"family": "dragon", "bounds": [0, 0, 1, 0.75]})j",
                  [](const RenderSettings& s) {
                      // The keys are taken one by one: dragon's own c and iterations fill the
                      // gaps, while the view is the file's. These bounds are 4 to 3, like the
                      // default picture size, so nothing has to be adjusted.
                      EXPECT_EQ(s.c_re, 2.9);
                      EXPECT_EQ(s.iterations, 32);
                      EXPECT_EQ(s.view.x_max, 1.0);
                      EXPECT_EQ(s.view.y_max, 0.75);
                  }},
        OrderCase{"zoom_magnifies_the_file_view", {{"params", "@"}, {"zoom", "10"}},
                  R"j({"bounds": [-1, -1, 3, 2], "size": [40, 30]})j",
                  [](const RenderSettings& s) {
                      // The file's view runs from -1 to 3 and from -1 to 2, so its centre is (1,
                      // 0.5) and its width 4; a zoom of 10 leaves 0.4. The size comes from the
                      // file too, and 40x30 matches the 4 by 3 view.
                      EXPECT_EQ(s.width, 40);
                      expect_view(s, 1.0, 0.5, 0.4);
                  }},
        OrderCase{"new_family_over_a_file_drops_the_unused_c", {{"params", "@"}, {"family", "pearls"}},
                  R"j({"family": "mandelbrot", "c": [0, 0], "power": 2, "iterations": 77, "period": 77})j",
                  [](const RenderSettings& s) {
                      EXPECT_EQ(s.c_re, 0.6) << "pearls' own c, not the mandelbrot file's unused one";
                      // The iteration bound means the same for each family, so the file's 77 stays
                      // even though the family changes. Only what belonged to the old family gives
                      // way to the new one's defaults.
                      EXPECT_EQ(s.iterations, 77);
                  }},
        OrderCase{"period_chosen_in_a_file_stays", {{"params", "@"}, {"iterations", "900"}},
                  R"j({"iterations": 100, "period": 12})j",
                  [](const RenderSettings& s) {
                      EXPECT_EQ(s.iterations, 900);
                      // The file's period of 12 differs from its bound of 100, so it counts as a
                      // choice and stays when the bound changes. The next row has both at 100,
                      // which counts as following, and its period moves to 900.
                      EXPECT_EQ(s.period, 12);
                  }},
        OrderCase{"period_equal_to_the_files_bound_follows", {{"params", "@"}, {"iterations", "900"}},
                  R"j({"iterations": 100, "period": 100})j",
                  [](const RenderSettings& s) { EXPECT_EQ(s.period, 900); }},
        OrderCase{"new_size_keeps_a_square_file_view_square", {{"params", "@"}, {"size", "40x40"}},
                  R"j({"bounds": [-2, -1.5, 2, 1.5], "size": [40, 30]})j",
                  [](const RenderSettings& s) { expect_view(s, 0.0, 0.0, 4.0); }},
        OrderCase{"new_size_keeps_stretched_bounds", {{"params", "@"}, {"size", "40x40"}},
                  R"j({"bounds": [-2, -1, 2, 1], "size": [40, 30]})j",
                  [](const RenderSettings& s) {
                      // These bounds are 4 by 2 on 40x30 pixels, so a pixel is 0.1 wide but about
                      // 0.067 high. The stretch is taken as wanted and the new size leaves the
                      // edges alone. In the row before, 4 by 3 had square pixels, so the view grew
                      // to 4 by 4 to keep them square.
                      EXPECT_EQ(s.view.y_min, -1.0);
                      EXPECT_EQ(s.view.y_max, 1.0);
                  }},
        OrderCase{"bounds_replace_the_view_in_force", {{"preset", "airplane"}, {"bounds", "0,0,2,1"}}, "",
                  [](const RenderSettings& s) {
                      EXPECT_EQ(s.view.x_min, 0.0);
                      EXPECT_EQ(s.view.x_max, 2.0);
                      // Bounds replace the preset's view and nothing else: its iteration bound is
                      // still in force. The given 2 by 1 view is not square on the default size,
                      // yet is kept as it stands.
                      EXPECT_EQ(s.iterations, 1024);
                  }},
        OrderCase{"formula_takes_its_modes_defaults",
                  {{"formula", "((z*z)+c)"}, {"mode", "julia"}}, "",
                  [](const RenderSettings& s) {
                      // A formula in julia mode starts from the same c and iteration bound as the
                      // julia family, so the mode plays the part that the family plays elsewhere.
                      EXPECT_TRUE(s.is_formula());
                      EXPECT_EQ(s.mode, FormulaMode::Julia);
                      EXPECT_EQ(s.c_re, -0.8);
                      EXPECT_EQ(s.iterations, 128);
                  }},
        OrderCase{"mode_over_a_formula_file", {{"params", "@"}, {"mode", "julia"}, {"c", "0.3,0.5"}},
                  R"j({"family": "formula", "formula": "(z²+c)", "mode": "mandel"})j",
                  [](const RenderSettings& s) {
                      // The file holds the superscript as UTF-8, the two bytes C2 B2, while the
                      // settings keep it as the single byte B2. Code that compares or prints this
                      // field has to reckon with that form.
                      EXPECT_EQ(s.formula, "(z\xB2+c)");
                      EXPECT_EQ(s.mode, FormulaMode::Julia);
                      EXPECT_EQ(s.c_im, 0.5);
                  }},
        OrderCase{"mode_mandel_over_a_julia_file_forgets_its_c", {{"params", "@"}, {"mode", "mandel"}},
                  R"j({"family": "formula", "formula": "(z+c)", "mode": "julia", "c": [0.3, 0.5]})j",
                  [](const RenderSettings& s) {
                      EXPECT_EQ(s.mode, FormulaMode::Mandel);
                      // In mandel mode c comes from the pixel, so the 0.3 and 0.5 saved with the
                      // julia picture are reset to zero instead of lingering as unused values.
                      EXPECT_EQ(s.c_re, 0.0);
                      EXPECT_EQ(s.c_im, 0.0);
                  }},
        OrderCase{"another_family_over_a_file_forgets_its_power", {{"params", "@"}, {"family", "salamander"}},
                  R"j({"family": "julia", "power": 5, "c": [0.25, 0.5]})j",
                  [](const RenderSettings& s) {
                      // The power of 5 belonged to the file's julia and goes back to 2 under the
                      // new family, while c stays. Changing the family therefore decides key by
                      // key what survives.
                      EXPECT_EQ(s.power, 2);
                      EXPECT_EQ(s.c_re, 0.25) << "salamander takes c too";
                  }},
        OrderCase{"whole_numbers_are_decimal",
                  {{"iterations", "010"}, {"size", "064x048"}, {"tile", "08"}, {"shift-odd", "+3"}}, "",
                  [](const RenderSettings& s) {
                      // A leading zero does not mean octal: "010" would then be 8, and "08" no
                      // number at all. A leading plus sign is taken as well, as the last value
                      // shows.
                      EXPECT_EQ(s.iterations, 10);
                      EXPECT_EQ(s.width, 64);
                      EXPECT_EQ(s.height, 48);
                      EXPECT_EQ(s.tile, 8);
                      EXPECT_EQ(s.shift_odd, 3);
                  }},
        OrderCase{"numbers_keep_their_exact_value_and_sign", {{"family", "julia"}, {"c", "-1,-0"}}, "",
                  [](const RenderSettings& s) {
                      EXPECT_EQ(s.c_re, -1.0);
                      // Negative zero compares equal to zero, so EXPECT_EQ could not tell whether
                      // the sign was kept; the sign bit can.
                      EXPECT_TRUE(std::signbit(s.c_im));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the refusal table: what is given, and what the resulting error must say. The key and
// a part of the message are both checked, so a refusal for some other reason does not pass.
struct FaultCase {
    const char* name;
    // Compared with "query" alone. An empty string and kCommandLine come to the same thing here,
    // because with_file has already made a command line source.
    std::string origin;  // of the source; "query" goes through query_source
    Values given;
    std::string file;
    // Spelled as the flag is, with a hyphen, even where the file's key has an underscore:
    // shift_odd in a file is reported under "shift-odd". It is empty when the text as a whole is
    // at fault, for example when it is not valid JSON.
    std::string key;      // the SettingsError's key
    // Matching a part lets a row start at "view.json" and leave out the scratch directory's path,
    // which the table cannot know.
    std::string message;  // a part of what()
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, IsRefusedNamingItsSourceAndKey) {
    const FaultCase& c = GetParam();
    ScratchDir dir;
    // Building the source is inside the try as well, since query_source refuses some faults by
    // itself, such as a repeated key or text that is not UTF-8, before anything is resolved.
    try {
        SettingsSource source = with_file(c.given, dir, c.file);
        if (c.origin == "query") {
            // A list of pairs, not a map: it keeps the order and the repeats, and the rows on keys
            // given twice and on the first pair at fault depend on both.
            std::vector<std::pair<std::string, std::string>> query;
            for (const SettingText& t : source.values) query.emplace_back(t.key, t.value);
            source = query_source(query);
        }
        resolve_settings(source);
        // Reached when nothing was thrown. It records the failure without throwing, so the handler
        // below does not run.
        ADD_FAILURE() << "accepted";
    } catch (const SettingsError& e) {
        EXPECT_EQ(e.key, c.key) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        // This limit matters most for the rows with 100,000 characters or elements, where a
        // message that quoted its input in full would be far longer.
        EXPECT_LT(std::strlen(e.what()), 600u) << "a short message";
    }
}

// Long enough that any message quoting it whole breaks the length limit checked above. The rows
// below build formulas from it, once as a flag and once as a repeated key in a file.
const std::string kLong(100000, '7');

// Builds a params text whose bounds hold n numbers; for n = 3 it is {"bounds": [0,1,1]}. The first
// element is part of the opening text, so the loop starts at 1.
std::string many_elements(size_t n) {
    std::string text = "{\"bounds\": [0";
    for (size_t i = 1; i < n; ++i) text += ",1";
    return text + "]}";
}

// The expected texts are part of what users see. Rows that list the allowed values, such as the
// families or the keys a query takes, must be changed when one is added. The same fault often
// appears twice, once with the file's name and key and once with the flag, to pin both places. A
// few rows depend on the system: one reads /dev/zero to get a file without an end, and one expects
// the C library's own words for a missing file.
INSTANTIATE_TEST_SUITE_P(
    Table, Fault,
    ::testing::Values(
        FaultCase{"unknown_family_in_a_file", "", {{"params", "@"}}, R"j({"family": "newton"})j", "family",
                  "view.json: family: 'newton' is not a family; allowed: mandelbrot, julia, dragon, salamander, "
                  "meteors, pearls"},
        FaultCase{"typo_in_a_saved_family", "", {{"params", "@"}}, R"j({"family": "juliaa", "bounds": [0,0,1,1]})j",
                  "family", "'juliaa' is not a family"},
        FaultCase{"unknown_family_flag", "", {{"family", "newton"}}, "", "family", "--family: 'newton'"},
        FaultCase{"range_in_a_file_names_file_and_key", "", {{"params", "@"}}, R"j({"shift_odd": 12})j", "shift-odd",
                  "view.json: shift_odd: '12' is out of range; allowed: 0 to 11"},
        FaultCase{"same_range_on_the_command_line", "", {{"shift-odd", "12"}}, "", "shift-odd",
                  "--shift-odd: '12' is out of range; allowed: 0 to 11"},
        FaultCase{"huge_whole_number", "", {{"iterations", "99999999999999999999"}}, "", "iterations",
                  "'99999999999999999999' is out of range"},
        FaultCase{"octal_looking_hex", "", {{"tile", "0x10"}}, "", "tile", "'0x10' is not a whole number"},
        FaultCase{"exponent_for_a_whole_number", "", {{"iterations", "1e3"}}, "", "iterations",
                  "'1e3' is not a whole number"},
        FaultCase{"exponent_in_a_file_too", "", {{"params", "@"}}, R"j({"iterations": 1e3})j", "iterations",
                  "iterations: '1e3' is not a whole number"},
        FaultCase{"fraction_for_a_whole_number", "", {{"params", "@"}}, R"j({"tile": 16.0})j", "tile",
                  "'16.0' is not a whole number"},
        FaultCase{"given_twice", "", {{"iterations", "5"}, {"iterations", "6"}}, "", "iterations",
                  "--iterations is given twice ('5', then '6'); give it once"},
        FaultCase{"duplicate_key_in_a_file", "", {{"params", "@"}}, R"j({"tile": 8, "tile": 16})j", "tile",
                  "view.json: tile is given twice ('8', then '16'); give it once"},
        // The repeat is the fault, whatever the second value holds.
        FaultCase{"same_value_twice_in_a_file", "", {{"params", "@"}}, R"j({"tile": 8, "tile": 8})j", "tile",
                  "view.json: tile is given twice ('8', then '8')"},
        FaultCase{"second_value_of_another_type", "", {{"params", "@"}}, R"j({"tile": 8, "tile": "many"})j", "tile",
                  "view.json: tile is given twice ('8', then 'many')"},
        FaultCase{"second_value_null", "", {{"params", "@"}}, R"j({"family": "julia", "family": null})j", "family",
                  "view.json: family is given twice ('julia', then 'null')"},
        FaultCase{"second_value_a_number_for_an_array", "", {{"params", "@"}}, R"j({"size": [8, 8], "size": 12})j",
                  "size", "view.json: size is given twice ('8x8', then '12')"},
        FaultCase{"second_value_an_array_of_anything", "", {{"params", "@"}},
                  R"j({"tile": 8, "tile": [1, "x", true, null]})j", "tile",
                  "view.json: tile is given twice ('8', then '1,x,true,null')"},
        FaultCase{"second_value_an_object", "", {{"params", "@"}}, R"j({"c": [0.1, 0.2], "c": {"re": 1}})j", "c",
                  "view.json: c is given twice ('0.1,0.2', then an object); give it once"},
        FaultCase{"second_value_nested", "", {{"params", "@"}}, R"j({"bounds": [0, 0, 1, 1], "bounds": [[0]]})j",
                  "bounds", "view.json: bounds is given twice ('0,0,1,1', then an array inside an array)"},
        FaultCase{"second_value_cut_short", "", {{"params", "@"}},
                  R"j({"formula": "(z+c)", "formula": "()j" + kLong + R"j()"})j", "formula",
                  "view.json: formula is given twice ('(z+c)', then '(" + std::string(39, '7') + "...'); give it once"},
        FaultCase{"repeat_before_a_later_fault", "", {{"params", "@"}}, R"j({"tile": 8, "tile": 9, "zoom": 2})j",
                  "tile", "view.json: tile is given twice ('8', then '9')"},
        FaultCase{"extra_number_in_c", "", {{"params", "@"}}, R"j({"family": "julia", "c": [0.1, 0.2, 0.3]})j", "c",
                  "c: '0.1,0.2,0.3' is not RE,IM"},
        FaultCase{"extra_number_in_bounds", "", {{"params", "@"}}, R"j({"bounds": [0, 0, 1, 1, 5]})j", "bounds",
                  "is not XMIN,YMIN,XMAX,YMAX"},
        FaultCase{"very_long_array_is_cut_short", "", {{"params", "@"}},
                  many_elements(100000), "bounds", "..."},
        FaultCase{"deep_nesting", "", {{"params", "@"}},
                  "{\"c\":" + std::string(100000, '[') + std::string(100000, ']') + "}", "c",
                  "c: an array inside an array is not [re, im]"},
        FaultCase{"wrong_type_is_named_not_dumped", "", {{"params", "@"}}, R"j({"c": {"re": 1}})j", "c",
                  "c: an object is not [re, im]"},
        FaultCase{"raw_bytes_are_not_echoed", "", {{"params", "@"}}, "{\"family\": \"\xff\xfe\"}", "",
                  "not valid JSON"},
        // Bytes that are not UTF-8 never pass a file's JSON reader, nor a
        // flag's own parser (flags keep raw bytes: file names need them).
        FaultCase{"overlong_form_in_a_file", "", {{"params", "@"}}, "{\"formula\": \"(z\xc0\xaf+c)\"}", "",
                  "not valid JSON"},
        FaultCase{"lone_byte_in_a_file", "", {{"params", "@"}}, "{\"family\": \"julia\x80\"}", "", "not valid JSON"},
        FaultCase{"lone_byte_in_a_flag", "", {{"family", "julia\x80"}}, "", "family",
                  "--family: 'julia\\x80' is not a family"},
        FaultCase{"cut_short_in_a_formula_flag", "", {{"formula", "(z+c)\xe2\x82"}}, "", "formula",
                  "'\\xE2\\x82' is not part of the formula language"},
        FaultCase{"long_formula_is_not_echoed", "", {{"formula", "(" + kLong + ")"}}, "", "formula",
                  "--formula:"},
        FaultCase{"unknown_file_key", "", {{"params", "@"}}, R"j({"zoom": 2})j", "zoom", "unknown key 'zoom'"},
        FaultCase{"power_for_a_family_without_one", "", {{"params", "@"}}, R"j({"family": "dragon", "power": 3})j",
                  "power", "view.json: power: dragon has no power"},
        FaultCase{"c_for_a_pixel_family", "", {{"family", "meteors"}, {"c", "1,1"}}, "", "c",
                  "--c: meteors takes c from each pixel's point"},
        FaultCase{"mode_without_a_formula", "", {{"params", "@"}}, R"j({"mode": "julia"})j", "mode",
                  "mode: applies to --formula only"},
        FaultCase{"family_formula_without_text", "", {{"params", "@"}}, R"j({"family": "formula"})j", "family",
                  "needs the formula text"},
        FaultCase{"formula_with_another_family", "", {{"params", "@"}}, R"j({"family": "julia", "formula": "(z+c)"})j",
                  "formula", "is given with family 'julia'"},
        FaultCase{"formula_fault_in_a_file", "", {{"params", "@"}},
                  R"j({"family": "formula", "formula": "((z*z)+c"})j", "formula", "view.json: formula: '(' is never closed"},
        FaultCase{"unknown_mode", "", {{"formula", "(z+c)"}, {"mode", "newton"}}, "", "mode",
                  "'newton' is not a formula mode"},
        FaultCase{"unknown_preset", "", {{"preset", "nowhere"}}, "", "preset", "'nowhere' is not a preset"},
        FaultCase{"bounds_with_zoom", "", {{"bounds", "0,0,1,1"}, {"zoom", "2"}}, "", "bounds",
                  "--bounds excludes --zoom"},
        FaultCase{"query_excludes_alike", "query", {{"zoom", "2"}, {"view-width", "1"}}, "", "zoom",
                  "query: zoom excludes view-width"},
        FaultCase{"query_reads_no_params", "query", {{"params", "/etc/passwd"}}, "", "params",
                  "query: params: a query may not read files"},
        FaultCase{"query_reads_no_picture", "query", {{"from", "x.png"}}, "", "from", "a query may not read files"},
        FaultCase{"colouring_unknown", kCommandLine, {{"colouring", "banded"}}, "", "colouring",
                  "--colouring: 'banded' is not a colouring; allowed: wheel"},
        FaultCase{"palette_unknown", kCommandLine, {{"palette", "virdis"}}, "", "palette",
                  "'virdis' is not a palette; allowed: blue-gold, viridis"},
        FaultCase{"palette_with_the_wheel", kCommandLine, {{"colouring", "wheel"}, {"palette", "fire"}}, "", "palette",
                  "--palette: colours smooth pictures only"},
        FaultCase{"palette_with_the_wheel_in_a_file", kCommandLine, {{"params", "@"}},
                  R"({"colouring": "wheel", "palette": "fire"})", "palette", "view.json: palette: colours smooth"},
        FaultCase{"query_palette_reads_no_file", "query", {{"palette", "/etc/x.json"}}, "", "palette",
                  "query: palette: '/etc/x.json' names a file, which a query may not read"},
        FaultCase{"palette_file_missing", kCommandLine, {{"palette", "/no/such.json"}}, "", "palette",
                  "--palette: cannot read '/no/such.json'"},
        FaultCase{"gradient_not_json", kCommandLine, {{"palette", "@"}}, "{\"stops\": [[0, \"#000000\"]", "palette",
                  "view.json: not valid JSON at byte"},
        FaultCase{"gradient_unknown_key", kCommandLine, {{"palette", "@"}}, R"({"stops": [[0, "#000000"]], "spam": 1})",
                  "palette", "view.json: unknown key 'spam'; allowed: stops or palette, span, offset"},
        FaultCase{"gradient_key_twice", kCommandLine, {{"palette", "@"}},
                  R"({"stops": [[0, "#000000"]], "span": 1, "span": 2})", "palette", "view.json: span: is given twice"},
        FaultCase{"gradient_without_stops", kCommandLine, {{"palette", "@"}}, R"({"span": 2})", "palette",
                  "give either stops or palette"},
        FaultCase{"gradient_no_stops", kCommandLine, {{"palette", "@"}}, R"({"stops": []})", "palette",
                  "view.json: stops: holds 0 stops; allowed: 1 to 256 stops"},
        FaultCase{"gradient_stops_out_of_order", kCommandLine, {{"palette", "@"}},
                  R"({"stops": [[0.5, "#000000"], [0.25, "#ffffff"]]})", "palette",
                  "view.json: stops[1]: position 0.25 comes before the one above it"},
        FaultCase{"gradient_stop_past_one", kCommandLine, {{"palette", "@"}}, R"({"stops": [[1.5, "#000000"]]})",
                  "palette", "view.json: stops[0]: 1.5 is out of range; allowed: from 0 to 1"},
        FaultCase{"gradient_bad_colour", kCommandLine, {{"palette", "@"}}, R"({"stops": [[0, "#00000g"]]})",
                  "palette", "view.json: stops[0]: '#00000g' is not a colour"},
        FaultCase{"gradient_stop_shape", kCommandLine, {{"palette", "@"}}, R"({"stops": [[0, "#000000", 1]]})",
                  "palette", "stops[0]: is not [position, \"#rrggbb\"]"},
        FaultCase{"gradient_span_zero", kCommandLine, {{"palette", "@"}}, R"({"palette": "grey", "span": 0})",
                  "palette", "view.json: span: 0 is out of range; allowed: above 0, at most 1000000"},
        FaultCase{"gradient_span_text", kCommandLine, {{"palette", "@"}}, R"({"palette": "grey", "span": "8"})",
                  "palette", "view.json: span: a string is not a number"},
        FaultCase{"gradient_nested_deeper", kCommandLine, {{"palette", "@"}}, R"({"stops": [[[0], "#000000"]]})",
                  "palette", "nests deeper than a stop"},
        FaultCase{"gradient_repeat_unknown", kCommandLine, {{"palette", "@"}}, R"({"palette": "grey", "repeat": "bounce"})",
                  "palette", "view.json: repeat: 'bounce' is not a repeat; allowed: wrap"},
        FaultCase{"gradient_mapping_unknown", kCommandLine, {{"palette", "@"}},
                  R"({"palette": "grey", "mapping": "log"})", "palette",
                  "view.json: mapping: 'log' is not a mapping; allowed: turns"},
        FaultCase{"inline_gradient_named_by_flag", kCommandLine, {{"palette", R"({"palette": "nope"})"}}, "", "palette",
                  "--palette: palette: 'nope' is not a palette"},
        FaultCase{"query_unknown_key", "query", {{"threads", "4"}}, "", "threads",
                  "query: threads: unknown setting"},
        FaultCase{"query_lists_only_what_a_query_takes", "query", {{"threads", "4"}}, "", "threads",
                  "allowed: family, formula, mode, power, c, size, bounds, center, zoom, view-width, iterations, "
                  "period, shift-even, shift-odd, tile, supersample, engine, colouring, palette, preset"},
        FaultCase{"query_key_twice", "query", {{"iterations", "5"}, {"iterations", "6"}}, "", "iterations",
                  "query: iterations is given twice ('5', then '6'); give it once"},
        // Refused when read, before a later key's fault or the resolving.
        FaultCase{"query_key_twice_first", "query", {{"tile", "1"}, {"tile", "2"}, {"colour", "red"}}, "", "tile",
                  "query: tile is given twice ('1', then '2')"},
        FaultCase{"query_key_twice_with_a_control_character", "query",
                  {{"family", "julia"}, {"family", "julia\n"}}, "", "family",
                  "query: family is given twice ('julia', then 'julia\\x0A'); give it once"},
        FaultCase{"query_control_character", "query", {{"family", "julia\x01"}}, "", "family",
                  "query: family: 'julia\\x01' holds a control character; allowed: printable text"},
        FaultCase{"query_tab", "query", {{"c", "0.1,\t0.2"}}, "", "c", "'0.1,\\x090.2' holds a control character"},
        FaultCase{"query_delete", "query", {{"formula", "((z*z)\x7f+c)"}}, "", "formula", "control character"},
        FaultCase{"query_c1_control", "query", {{"family", "julia\xc2\x85"}}, "", "family",
                  "query: family: 'julia\\xC2\\x85' holds a control character"},
        FaultCase{"query_lone_continuation_byte", "query", {{"family", "julia\x80"}}, "", "family",
                  "query: family: 'julia\\x80' is not UTF-8 text; allowed: printable text in UTF-8"},
        FaultCase{"query_lone_byte_in_a_formula", "query", {{"formula", "(z\x9f+c)"}}, "", "formula",
                  "query: formula: '(z\\x9F+c)' is not UTF-8 text"},
        FaultCase{"query_overlong_slash", "query", {{"formula", "(z\xc0\xaf+c)"}}, "", "formula",
                  "'(z\\xC0\\xAF+c)' is not UTF-8 text"},
        FaultCase{"query_overlong_three_bytes", "query", {{"family", "\xe0\x80\xaf"}}, "", "family",
                  "'\\xE0\\x80\\xAF' is not UTF-8 text"},
        FaultCase{"query_surrogate", "query", {{"formula", "(z\xed\xa0\x80+c)"}}, "", "formula", "is not UTF-8"},
        FaultCase{"query_beyond_the_last_code_point", "query", {{"formula", "\xf4\x90\x80\x80"}}, "", "formula",
                  "is not UTF-8"},
        FaultCase{"query_cut_short", "query", {{"formula", "((z*z)+c)\xe2\x82"}}, "", "formula",
                  "'((z*z)+c)\\xE2\\x82' is not UTF-8 text"},
        FaultCase{"query_cut_short_before_more", "query", {{"c", "0.1\xe2,0.2"}}, "", "c", "is not UTF-8"},
        // Read in the query's order: the first pair at fault is named.
        FaultCase{"query_not_utf8_first", "query", {{"tile", "8\xff"}, {"family", "julia\x01"}}, "", "tile",
                  "query: tile: '8\\xFF' is not UTF-8 text"},
        FaultCase{"unknown_key_in_any_source", "", {{"output", "x.png"}}, "", "output", "--output: unknown setting"},
        FaultCase{"zero_zoom", "", {{"zoom", "0"}}, "", "zoom", "--zoom: '0' is not a finite number above 0"},
        FaultCase{"zoom_past_precision", "", {{"zoom", "1e300"}, {"engine", "double"}}, "", "zoom", "--zoom: '1e300' gives a view with no width"},
        FaultCase{"zoom_past_the_deepest", "", {{"center", "-0.743643887037151,0.13182590420533"}, {"zoom", "2e13"}, {"engine", "double"}},
                  "", "zoom", "--zoom: '2e13' is too deep for double precision"},
        FaultCase{"size_range", "", {{"params", "@"}}, R"j({"size": [0, 10]})j", "size",
                  "view.json: size: '0x10' is out of range"},
        FaultCase{"tile_times_supersample", "", {{"tile", "512"}, {"supersample", "4"}}, "", "tile",
                  "at most 1024 samples a side"},
        FaultCase{"params_file_too_long", "", {{"params", "/dev/zero"}}, "", "params", "longer than 1 MiB"},
        FaultCase{"params_file_missing", "", {{"params", "/nonexistent.json"}}, "", "params",
                  "--params: cannot read '/nonexistent.json': No such file or directory"},
        FaultCase{"not_a_json_object", "", {{"params", "@"}}, "[1, 2]", "", "expected a JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value of the wrong type is refused as such, in one wording for every
// key and type: never read as an empty text or a number's digits and then
// refused as a bad value.
TEST(ParamsFile, RefusesAWrongTypeNamingWhatItHolds) {
    struct Case {
        std::string json;
        std::string key;      // the SettingsError's key
        // The whole text after the file's name, compared for equality, unlike the table above,
        // which looks for a part.
        std::string problem;  // after "FILE: "
    };
    const Case cases[] = {
        {R"j({"family": null})j", "family", "family: null is not a string"},
        {R"j({"family": true})j", "family", "family: true is not a string"},
        {R"j({"mode": false, "formula": "(z+c)"})j", "mode", "mode: false is not a string"},
        {R"j({"formula": null})j", "formula", "formula: null is not a string"},
        {R"j({"family": 12})j", "family", "family: the number 12 is not a string"},
        {R"j({"family": ["julia"]})j", "family", "family: an array is not a string"},
        {R"j({"formula": {"text": "(z+c)"}})j", "formula", "formula: an object is not a string"},
        // The reverse: a text, or nothing, where a number goes.
        {R"j({"iterations": "256"})j", "iterations", "iterations: the string '256' is not a number"},
        {R"j({"shift_even": null})j", "shift-even", "shift_even: null is not a number"},
        {R"j({"tile": true})j", "tile", "tile: true is not a number"},
        {R"j({"version": "1"})j", "version", "version: the string '1' is not a number"},
        {R"j({"size": "8x8"})j", "size", "size: the string '8x8' is not [width, height]"},
        {R"j({"c": null})j", "c", "c: null is not [re, im]"},
        {R"j({"bounds": 4})j", "bounds", "bounds: the number 4 is not [xmin, ymin, xmax, ymax]"},
        {R"j({"size": [8, "8"]})j", "size", "size: an array holding the string '8' is not [width, height]"},
        {R"j({"c": [null, 0]})j", "c", "c: an array holding null is not [re, im]"},
        // What the file holds is quoted printable and short.
        {R"j({"tile": "8\u0001"})j", "tile", "tile: the string '8\\x01' is not a number"},
        {R"j({"power": ")j" + std::string(100, '9') + R"j("})j", "power",
         "power: the string '" + std::string(40, '9') + "...' is not a number"},
    };
    for (const Case& c : cases) {
        // All rows share one test, so the trace is what tells which JSON text a failure belongs
        // to.
        SCOPED_TRACE(c.json);
        ScratchDir dir;
        try {
            resolve_settings(with_file({{"params", "@"}}, dir, c.json));
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError& e) {
            EXPECT_EQ(e.key, c.key);
            // The place is the file's full path, so the expected text has to be built from this
            // row's own directory.
            EXPECT_EQ(std::string(e.what()), dir.file("view.json") + ": " + c.problem);
        }
    }
}

// Valid UTF-8 passes a query's text check: the formula's superscripts
// render as they do from the flags, and a sign the formula language does
// not take is refused by the formula's reader, quoted whole, as on the
// command line.
TEST(QuerySource, TakesValidUtf8) {
    // The reference is what the flags give, not a literal, since the stored formula is no longer
    // the UTF-8 text that went in.
    for (const char* formula : {"(z²+c)", "((z³-c)+(z²*c))"}) {
        SCOPED_TRACE(formula);
        const RenderSettings flags = resolve_settings(SettingsSource{kCommandLine, {{"formula", formula}}});
        EXPECT_EQ(resolve_settings(query_source({{"formula", formula}})).formula, flags.formula);
    }
    // These signs are valid UTF-8, so query_source lets them through and the refusal comes from
    // resolving. The minus here is a longer typographic sign, not the ASCII hyphen that the
    // formulas above use.
    for (const char* formula : {"(z×c)", "(z−c)", "(z+c)€"}) {
        SCOPED_TRACE(formula);
        try {
            resolve_settings(query_source({{"formula", formula}}));
            ADD_FAILURE() << "accepted";
        } catch (const SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find("is not part of the formula language"), std::string::npos)
                << e.what();
            // A backslash and x would mean that the sign was shown as escaped bytes. That form is
            // for broken UTF-8, as in the row cut_short_in_a_formula_flag; a whole character is
            // quoted as itself.
            EXPECT_EQ(std::string(e.what()).find("\\x"), std::string::npos) << e.what();
        }
    }
}

TEST(Excerpt, IsShortAndPrintable) {
    EXPECT_EQ(excerpt("julia"), "julia");
    // Control characters and stray bytes each become \x and two upper-case hex digits, so a
    // newline, byte 0A, cannot break a message over two lines.
    EXPECT_EQ(excerpt("a\nb\x01\xff"), "a\\x0Ab\\x01\\xFF");
    EXPECT_EQ(excerpt("z²+é"), "z²+é") << "printable UTF-8 stays";
    // Decoded carelessly, C0 B2 would give 0x32, the digit 2, which has a one-byte form. Both
    // bytes are therefore shown escaped.
    EXPECT_EQ(excerpt("\xc0\xb2"), "\\xC0\\xB2") << "an overlong form is not UTF-8";
    // The limit counts the quoted text, not the ellipsis: a limit of 10 gives 13 characters.
    EXPECT_EQ(excerpt(std::string(1000, 'x'), 10), "xxxxxxxxxx...");
}

// Every field that decides the picture's bytes, exactly.
void expect_same(const RenderSettings& a, const RenderSettings& b) {
    // A new field that changes the picture needs a line here too; otherwise the round trip below
    // would pass even if render_arguments left it out.
    EXPECT_EQ(a.family, b.family);
    EXPECT_EQ(a.formula, b.formula);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.power, b.power);
    // Compared by bits, because -0 and 0 are equal as numbers; the row with c "-1,-0" below would
    // otherwise pass with its sign lost.
    EXPECT_TRUE(same_bits(a.c_re, b.c_re) && same_bits(a.c_im, b.c_im));
    EXPECT_TRUE(same_bits(a.view.x_min, b.view.x_min) && same_bits(a.view.y_min, b.view.y_min) &&
                same_bits(a.view.x_max, b.view.x_max) && same_bits(a.view.y_max, b.view.y_max));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.period, b.period);
    EXPECT_EQ(a.shift_even, b.shift_even);
    EXPECT_EQ(a.shift_odd, b.shift_odd);
    EXPECT_EQ(a.tile, b.tile);
    EXPECT_EQ(a.supersample, b.supersample);
    EXPECT_EQ(a.colouring, b.colouring);
    EXPECT_TRUE(a.palette == b.palette);
}

TEST(RenderArguments, ResolveToTheSameSettings) {
    // The rows pick values that are easily lost on the way out and back: a negative zero, a period
    // unlike its bound, a view deep enough to need all its digits, superscripts, a stop at
    // 0.3333333333333333, and gradients with and without a name.
    const Values cases[] = {
        {},
        {{"preset", "deep-spiral"}, {"size", "333x111"}, {"period", "77"}, {"shift-even", "9"}},
        {{"family", "julia"}, {"c", "-1,-0"}, {"power", "5"}, {"center", "0.1,0.2"}, {"zoom", "3"}},
        {{"family", "salamander"}, {"bounds", "-0.3,-0.2,0.7,1.1"}, {"tile", "17"}, {"supersample", "3"}},
        {{"formula", "((z²+c)-(n*x))"}, {"mode", "julia"}, {"power", "-7"}, {"c", "0.1,0.3"}},
        {{"formula", "(z³+c)"}, {"view-width", "0.1"}},
        {{"palette", "viridis"}},
        {{"colouring", "smooth"}, {"palette", R"({"palette":"fire","span":0.1,"offset":-3.25})"}},
        {{"palette", R"({"stops":[[0,"#102030"],[0.3333333333333333,"#FFFFFF"]],"repeat":"mirror","inside":"#0a0b0c"})"}},
        {{"palette", R"({"palette":"viridis","mapping":"histogram"})"}},
    };
    for (const Values& values : cases) {
        const RenderSettings first = resolve_settings(SettingsSource{kCommandLine, values});
        // The result alternates between a flag and its value, and the loop below reads it two at a
        // time.
        const std::vector<std::string> args = render_arguments(first);
        Values again;
        // Dropping the first two characters turns "--size" into the key "size", which is the form
        // SettingText takes. The condition i + 1 < size keeps the value's index inside the list.
        for (size_t i = 0; i + 1 < args.size(); i += 2) again.push_back(SettingText{args[i].substr(2), args[i + 1]});
        // The second resolving starts from the defaults and knows nothing of the first, so a
        // setting that render_arguments failed to write comes back as its default and differs.
        expect_same(resolve_settings(SettingsSource{kCommandLine, again}), first);
    }
}

}  // namespace

namespace {

TEST(BlockTemplate, RefusesSettingsThatSkippedTheChecker) {
    // Hosts that fill RenderSettings themselves get an exception, never a
    // null family or a formula written past its field.
    tavrin::host::RenderSettings unknown;
    // Set directly on the struct, so resolve_settings, which would refuse this name with a
    // SettingsError, has no part in it. block_template has to notice by itself, and reports it as
    // std::invalid_argument.
    unknown.family = "newton";
    EXPECT_THROW(tavrin::host::block_template(unknown), std::invalid_argument);
    tavrin::host::RenderSettings long_formula;
    // The family has to be "formula" for the text below to count; with the default family the
    // length of an unused formula would be beside the point.
    long_formula.family = "formula";
    long_formula.formula = std::string(200, '7');
    EXPECT_THROW(tavrin::host::block_template(long_formula), std::invalid_argument);
}

}  // namespace

namespace {

TEST(ViewFrame, IsTheViewInForceBeforeTheSourcesOwnView) {
    using tavrin::host::SettingsSource;
    using tavrin::host::view_frame;
    struct Case {
        Values given;
        double cx, cy, width;
    };
    // The family, preset and mode count towards the frame; zoom, center, view-width and bounds do
    // not. The second row asks for a zoom of 8 around (1,1) and still gets julia's plain view,
    // centre 0 and width 3.6.
    const Case cases[] = {
        {{}, -0.75, 0.0, 3.5},
        {{{"family", "julia"}, {"zoom", "8"}, {"center", "1,1"}}, 0.0, 0.0, 3.6},
        {{{"preset", "deep-spiral"}, {"view-width", "1e-3"}}, -0.743643887037151, 0.131825904205330, 6e-8},
        {{{"formula", "(z+c)"}, {"mode", "julia"}, {"bounds", "0,0,1,1"}}, 0.0, 0.0, 3.6},
    };
    for (const Case& c : cases) {
        const auto frame = view_frame(SettingsSource{"query", c.given});
        // Exactly as stored: the tile grid's corners are computed from these.
        EXPECT_EQ(frame.center_x, c.cx);
        EXPECT_EQ(frame.center_y, c.cy);
        // Compared for equality, without the tolerance of expect_view: a centre and width worked
        // out again from the edges could be off in the last bits, which counts in a view 6e-8
        // wide.
        EXPECT_EQ(frame.width, c.width);
    }
}

TEST(RenderCommandLine, QuotesWhatTheShellWouldChange) {
    // The mode and power are not given, yet the line below must spell them out, so the printed
    // command does not lean on defaults.
    tavrin::host::RenderSettings s = tavrin::host::resolve_settings(
        tavrin::host::SettingsSource{"query", {{"formula", "((z²+c)-(x*y))"}, {"size", "10x10"}}});
    const std::string line = tavrin::host::render_command_line(s);
    // Searching backwards from position 0 can match just at the start, so this asks whether the
    // line begins with the text. It ends after --bounds, leaving the numbers unchecked. The quotes
    // are there because a shell would act on the brackets and the asterisk; 10x10 needs none.
    EXPECT_EQ(line.rfind("tavrin render --formula '((z²+c)-(x*y))' --mode mandel --power 2 --size 10x10 --bounds ", 0),
              0u)
        << line;
}

}  // namespace

namespace {

// The part of a message after its place: the same for every source.
std::string problem_of(const std::string& what, const std::string& place) {
    // For "--shift-odd: '12' is out of range" and the place "--shift-odd: " the result starts at
    // '12'. Whatever stands before the place, such as a file's directory, is dropped with it. If
    // the place is missing, the text returned names it, and since each source has its own place,
    // two such texts cannot pass for equal.
    const size_t at = what.find(place);
    return at == std::string::npos ? "(no place '" + place + "' in: " + what + ")" : what.substr(at + place.size());
}

TEST(EverySource, RefusesAValueAlike) {
    struct Case {
        Values flags;      // the faulty value last, in the command line's form
        std::string json;  // the same settings as a params file
    };
    // Where a fault needs company, the settings it depends on come first: power is wrong for
    // dragon, so dragon is named before it. The test takes the last flag's key as the one the
    // error must name.
    const Case cases[] = {
        {{{"iterations", "0"}}, R"j({"iterations": 0})j"},
        {{{"shift-odd", "12"}}, R"j({"shift_odd": 12})j"},
        {{{"size", "0x10"}}, R"j({"size": [0, 10]})j"},
        {{{"tile", "1e3"}}, R"j({"tile": 1e3})j"},
        {{{"supersample", "2.5"}}, R"j({"supersample": 2.5})j"},
        {{{"power", "1"}}, R"j({"power": 1})j"},
        {{{"family", "dragon"}, {"power", "3"}}, R"j({"family": "dragon", "power": 3})j"},
        {{{"family", "newton"}}, R"j({"family": "newton"})j"},
        {{{"family", "julia"}, {"c", "1,2,3"}}, R"j({"family": "julia", "c": [1, 2, 3]})j"},
        {{{"bounds", "1,-1,-1,1"}}, R"j({"bounds": [1, -1, -1, 1]})j"},
        {{{"formula", "((z*z)+c"}}, R"j({"family": "formula", "formula": "((z*z)+c"})j"},
        {{{"formula", "(z+c)"}, {"mode", "newton"}}, R"j({"family": "formula", "formula": "(z+c)", "mode": "newton"})j"},
    };
    for (const Case& c : cases) {
        const std::string key = c.flags.back().key;
        std::vector<std::string> problems;
        // Expects one source to be refused and collects the rest of its message. A source that is
        // accepted adds nothing, which the count after the three calls then shows.
        const auto refused = [&](const SettingsSource& source, const std::string& place) {
            try {
                resolve_settings(source);
                ADD_FAILURE() << place << " accepted";
            } catch (const SettingsError& e) {
                EXPECT_EQ(e.key, key) << e.what();
                problems.push_back(problem_of(e.what(), place));
            }
        };
        ScratchDir dir;
        // shift-odd is the one key in this table that a file spells differently. A row with
        // another hyphenated key would need its own spelling here.
        const std::string file_key = key == "shift-odd" ? "shift_odd" : key;
        refused(SettingsSource{kCommandLine, c.flags}, "--" + key + ": ");
        // Made directly, not through query_source, so the flags reach resolve_settings unchanged
        // and just the origin differs.
        refused(SettingsSource{"query", c.flags}, "query: " + key + ": ");
        refused(with_file({{"params", "@"}}, dir, c.json), "view.json: " + file_key + ": ");
        // Stops the test if any source was accepted, since the comparisons below index all three
        // messages.
        ASSERT_EQ(problems.size(), 3u);
        EXPECT_EQ(problems[0], problems[1]) << key;
        EXPECT_EQ(problems[0], problems[2]) << key;
    }
}

// A 1x1 PNG whose settings chunk is `json`, as --from reads it.
void write_png_with_settings(const std::string& path, const std::string& json) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // An ASSERT leaves this function but not the calling test, which goes on to read the picture
    // and fails there as well.
    ASSERT_NE(f, nullptr);
    const std::unique_ptr<ImageWriter> png = make_png_writer(f, 1, 1, {{kSettingsKey, json}});
    const unsigned char black[3] = {0, 0, 0};
    // One row of one pixel, three bytes. The pixels do not matter to the test; they are there to
    // make the file a complete picture around its settings.
    png->write_rows(black, 1);
    // Has to come before fclose, as the writer still writes through f.
    png->finish();
    std::fclose(f);
}

TEST(EverySource, RefusesAKeyGivenTwiceAlike) {
    struct Case {
        std::string key;
        std::string first, second;  // as a command line or a query gives them
        std::string file_key;       // as a settings text spells the key
        std::string json;           // the key twice in a settings text
    };
    // The two values are in the flag's form even for files, because the message shows an array
    // that way: [8, 9] is quoted as 8x9 and [0.25, -0.5] as 0.25,-0.5. The flags of the last row
    // name no family; the repeat is refused all the same.
    const Case cases[] = {
        {"iterations", "5", "6", "iterations", R"j({"iterations": 5, "iterations": 6})j"},
        {"shift-even", "1", "2", "shift_even", R"j({"shift_even": 1, "shift_even": 2})j"},
        {"size", "8x9", "10x11", "size", R"j({"size": [8, 9], "size": [10, 11]})j"},
        {"family", "julia", "dragon", "family", R"j({"family": "julia", "family": "dragon"})j"},
        {"c", "0.25,-0.5", "1,2", "c", R"j({"family": "julia", "c": [0.25, -0.5], "c": [1, 2]})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string expected = " is given twice ('" + c.first + "', then '" + c.second + "'); give it once";
        // Takes a function and not a source, because a query with a repeated key is refused while
        // the source is being built, so there would be no source to hand over.
        const auto refused = [&](const std::function<void()>& read, const std::string& place) {
            try {
                read();
                ADD_FAILURE() << place << " accepted";
            } catch (const SettingsError& e) {
                EXPECT_EQ(e.key, c.key) << e.what();
                // The error carries the second value, the one that made the key a repeat, while
                // the message quotes both.
                EXPECT_EQ(e.value, c.second) << e.what();
                // The whole message is compared. The place has no colon after the key here, since
                // the sentence runs on with "is given twice".
                EXPECT_EQ(std::string(e.what()), place + expected);
            }
        };
        const Values twice{{c.key, c.first}, {c.key, c.second}};
        refused([&] { resolve_settings(SettingsSource{kCommandLine, twice}); }, "--" + c.key);
        refused([&] { query_source({{c.key, c.first}, {c.key, c.second}}); }, "query: " + c.key);
        ScratchDir dir;
        const SettingsSource file = with_file({{"params", "@"}}, dir, c.json);
        refused([&] { resolve_settings(file); }, dir.file("view.json") + ": " + c.file_key);
        // The same JSON text is read once more, now from inside a picture. The message must name
        // the picture in place of the params file and otherwise stay the same.
        const std::string picture = dir.file("twice.png");
        write_png_with_settings(picture, c.json);
        refused([&] { resolve_settings(SettingsSource{kCommandLine, {{"from", picture}}}); },
                picture + ": " + c.file_key);
    }
}

}  // namespace
