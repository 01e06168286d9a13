// The deep engine's settings: decimal texts kept digit for digit through
// every source, the engine each view gets, and the bounds of what it takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "program_runner.h"
#include "settings/decimal_text.h"
#include "settings/params_json.h"
#include "settings/settings_check.h"
#include "settings/settings_source.h"

namespace {

using namespace tavrin::host;
using Values = std::vector<SettingText>;

// 120 digits: far more than a double holds.
const std::string kRe =
    "-1.74006238257933990529819569298909520903105898437500000000000000000000000000000000000000000000000000000"
    "0000000000000000001";
// Like kRe, this has far more digits than a double keeps, so any pass through a double would come
// back as a changed text.
const std::string kIm = "0.02817623864423856489174512307548210936711987654321098765432109876543210987654321";

// Cases enter as command-line settings, so each key is a flag's name without its leading dashes.
RenderSettings resolve(const Values& v) { return resolve_settings(SettingsSource{kCommandLine, v}); }

TEST(DecimalForm, KeepsTheDigitsInTheFormJsonReads) {
    // Only the notation is normalised, not the precision: "-.50E+003" gains a zero before its
    // point, a lower-case e and a bare exponent, yet keeps the trailing zero of 0.50. An exponent
    // of zero is dropped, while "-0" keeps its sign.
    const std::pair<const char*, const char*> cases[] = {
        {"-.50E+003", "-0.50e3"}, {"+007.25", "7.25"}, {"1.", "1"}, {"0.000", "0.000"},
        {"1e-0400", "1e-400"},    {"12e0", "12"},      {"-0", "-0"},
    };
    // A refusal yields an empty optional; value_or turns it into a readable mismatch instead of a
    // dereference of nothing.
    for (const auto& [text, form] : cases) EXPECT_EQ(decimal_form(text).value_or("refused"), form) << text;
    // The last text has a valid number's shape and is still refused, unlike the much shorter
    // exponents above.
    for (const char* bad : {"", "-", ".", "e5", "1e", "1e+", "0x10", "1,5", " 1", "inf", "nan", "1e1234567890"})
        EXPECT_FALSE(decimal_form(bad)) << bad;
    // The length limit is inclusive: exactly kMaxDecimalChars digits pass and one more is refused.
    EXPECT_FALSE(decimal_form(std::string(kMaxDecimalChars + 1, '1')));
    EXPECT_TRUE(decimal_form(std::string(kMaxDecimalChars, '1')));
    EXPECT_EQ(decimal_quotient("3.5", "1e300"), "3.5e-300");
    // A quotient that never ends has to be cut somewhere; the expected text pins that length, well
    // past the 17 digits a double needs.
    EXPECT_EQ(decimal_quotient("1", "3"), "0.3333333333333333333333333333333333333333");
    EXPECT_EQ(decimal_midpoint("1e-30", "3e-30"), "2e-30");
    // In doubles both operands would round to 1 and the difference would be 0, so this holds only
    // if the subtraction works on the decimal digits.
    EXPECT_EQ(decimal_difference("1.000000000000000000000000000001", "1"), "1e-30");
}

struct EngineCase {
    const char* name;
    Values given;
    bool deep;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Failures then show the case's name instead of the struct's raw bytes.
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

class EngineChoice : public ::testing::TestWithParam<EngineCase> {};

TEST_P(EngineChoice, IsTheModuleWhereDoublesHoldAndTheDeepEnginePast) {
    EXPECT_EQ(resolve(GetParam().given).deep, GetParam().deep);
}

// The auto cases leave the choice to the view: a zoom of 1e5 stays on the module and 1e20 does
// not. A width of 1e-400 is below the smallest positive double and would read as 0. The last two
// ask for the deep engine by name, and 10000000 iterations is the highest count it takes.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineChoice,
    ::testing::Values(EngineCase{"shallow_auto", {{"zoom", "1e5"}}, false},
                      EngineCase{"past_doubles_auto", {{"zoom", "1e20"}}, true},
                      EngineCase{"julia_power_5_auto", {{"family", "julia"}, {"power", "5"}, {"center", "0.3,0.1"}, {"zoom", "1e16"}}, true},
                      EngineCase{"past_the_doubles_range", {{"view-width", "1e-400"}}, true},
                      EngineCase{"deep_asked_when_shallow", {{"engine", "deep"}}, true},
                      EngineCase{"many_iterations_on_deep", {{"engine", "deep"}, {"iterations", "10000000"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The key is the setting the error must blame, and the message is a fragment of the error's text,
// not the whole of it.
struct BoundCase {
    const char* name;
    Values given;
    std::string key;
    std::string message;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class DeepBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(DeepBound, IsRefusedBeforeAnythingIsComputed) {
    try {
        resolve(GetParam().given);
        // Without this a setting that is wrongly accepted would let the test pass, since the
        // checks sit in the catch block.
        ADD_FAILURE() << "accepted";
    } catch (const SettingsError& e) {
        EXPECT_EQ(e.key, GetParam().key) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Several rows depend on which engine is chosen first. A power of 65 is measured against the deep
// range because zoom 1e20 selects that engine, while 40000 iterations alone do not select it and
// meet the module's limit of 32767. Other rows sit just past a limit, such as 10000001 iterations.
// The inverted bounds read as XMIN 1e-30 and XMAX 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DeepBound,
    ::testing::Values(
        BoundCase{"zoom_past_the_deep_engine", {{"zoom", "1.1e10000"}}, "zoom", "is deeper than the deep engine goes"},
        BoundCase{"zoom_past_every_engine", {{"zoom", "1e30000"}}, "zoom", "is deeper than any engine goes"},
        BoundCase{"width_past_the_deep_engine", {{"view-width", "1e-10001"}}, "view-width",
                  "is deeper than the deep engine goes"},
        BoundCase{"centre_too_long", {{"center", std::string(kMaxDecimalChars + 1, '1') + ",0"}}, "center",
                  "each at most 12000 characters"},
        BoundCase{"other_family_stops_at_doubles", {{"family", "dragon"}, {"zoom", "1e20"}}, "zoom",
                  "only mandelbrot and julia go deeper"},
        BoundCase{"formula_past_the_doubles_range", {{"formula", "((z*z)+c)"}, {"zoom", "1e400"}}, "zoom",
                  "is not a finite number above 0"},
        BoundCase{"double_asked_stops_at_doubles", {{"engine", "double"}, {"zoom", "1e20"}}, "zoom",
                  "the deep engine goes deeper (--engine auto or deep)"},
        BoundCase{"module_iterations", {{"iterations", "40000"}}, "iterations",
                  "out of range for the module (the deep engine, --engine deep, goes to 10000000); allowed: 1 to 32767"},
        BoundCase{"deep_iterations", {{"engine", "deep"}, {"iterations", "10000001"}}, "iterations", "1 to 10000000"},
        BoundCase{"deep_power", {{"zoom", "1e20"}, {"power", "65"}}, "power", "2 to 64"},
        BoundCase{"deep_other_family", {{"engine", "deep"}, {"family", "pearls"}}, "engine",
                  "renders mandelbrot and julia only, not pearls"},
        BoundCase{"deep_inverted_bounds", {{"engine", "deep"}, {"bounds", "1e-30,0,0,1e-30"}}, "bounds",
                  "XMIN must be below XMAX"},
        BoundCase{"width_past_every_engine", {{"view-width", "1e-999999999"}}, "view-width",
                  "is narrower than any engine goes"},
        BoundCase{"centre_too_far_out", {{"engine", "deep"}, {"center", "1e301,0"}}, "center",
                  "puts the view too far out for the deep engine"},
        BoundCase{"unknown_engine", {{"engine", "fast"}}, "engine", "is not an engine"}),
    [](const auto& info) { return std::string(info.param.name); });

// Views are compared as texts, so a value rewritten in another form fails even if it is
// numerically equal.
void expect_same_view(const RenderSettings& a, const RenderSettings& b) {
    EXPECT_TRUE(b.deep);
    EXPECT_EQ(a.deep_view.center_x, b.deep_view.center_x);
    EXPECT_EQ(a.deep_view.center_y, b.deep_view.center_y);
    EXPECT_EQ(a.deep_view.width, b.deep_view.width);
    EXPECT_EQ(a.deep_view.x_min, b.deep_view.x_min);
    EXPECT_EQ(a.deep_view.y_max, b.deep_view.y_max);
    EXPECT_EQ(a.iterations, b.iterations);
    EXPECT_EQ(a.power, b.power);
}

struct TripCase {
    const char* name;
    Values given;
    // For a case given by bounds, center_x holds the expected x_min instead, and an empty width
    // means the width is not checked.
    std::string center_x, width;  // as resolved: every digit
};

void PrintTo(const TripCase& c, std::ostream* os) { *os << c.name; }

class DeepTrip : public ::testing::TestWithParam<TripCase> {};

// Flags, then a params file and render_arguments read back: the very texts.
TEST_P(DeepTrip, KeepsEveryDigitThroughEverySource) {
    const TripCase& c = GetParam();
    const RenderSettings first = resolve(c.given);
    // The later comparisons check only the reread settings for deep, so the first must be known to
    // be deep here.
    ASSERT_TRUE(first.deep);
    EXPECT_EQ(first.deep_view.has_bounds() ? first.deep_view.x_min : first.deep_view.center_x, c.center_x);
    if (!c.width.empty()) {
        EXPECT_EQ(first.deep_view.width, c.width);
    }

    ScratchDir dir;
    const std::string path = dir.file("deep.json");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::string text = settings_file_text(first);
    std::fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the text, which must be on disk before the params setting reads the file.
    std::fclose(f);
    // Only the file is given, so every compared value has to come from it.
    expect_same_view(first, resolve({{"params", path}}));

    const std::vector<std::string> args = render_arguments(first);
    Values again;
    // The arguments are a flat list of flag and value in turn; dropping two characters makes
    // "--center" the key "center".
    for (size_t i = 0; i + 1 < args.size(); i += 2) again.push_back(SettingText{args[i].substr(2), args[i + 1]});
    expect_same_view(first, resolve(again));

    // The same pairs then go through the query source, which must not reword them either.
    std::vector<std::pair<std::string, std::string>> query;
    for (const SettingText& t : again) query.emplace_back(t.key, t.value);
    expect_same_view(first, resolve_settings(query_source(query)));
}

// Expected widths are exact decimal quotients: 3.5 / 1e100 gives 3.5e-100, and 3.5 / 7e1000 gives
// 5e-1001, beyond a double's range. In the bounds case both x edges would round to the same
// double, -0.75, so only their texts keep the view from collapsing.
INSTANTIATE_TEST_SUITE_P(
    Table, DeepTrip,
    ::testing::Values(
        TripCase{"long_centre_zoom", {{"center", kRe + "," + kIm}, {"zoom", "1e100"}, {"iterations", "200000"}}, kRe,
                 "3.5e-100"},
        TripCase{"zoom_past_the_doubles_range", {{"center", kRe + "," + kIm}, {"zoom", "7e1000"}}, kRe, "5e-1001"},
        TripCase{"julia_power_3", {{"family", "julia"}, {"power", "3"}, {"center", "0.1,-0.2"}, {"zoom", "3e40"}},
                 "0.1", "1.2e-40"},
        TripCase{"bounds_texts",
                 {{"bounds", "-0.75000000000000000000000000000001,0.1,-0.74999999999999999999999999999999,"
                             "0.10000000000000000000000000000002"}},
                 "-0.75000000000000000000000000000001", ""},
        TripCase{"written_forms_become_one", {{"center", "-.5e0,+.25"}, {"view-width", "1E-30"}}, "-0.5", "1e-30"}),
    [](const auto& info) { return std::string(info.param.name); });

// A deep file's view is the view in force: --zoom divides its width, texts
// and all.
TEST(DeepTrip, ZoomActsOnADeepFilesView) {
    ScratchDir dir;
    const RenderSettings first = resolve({{"center", kRe + "," + kIm}, {"view-width", "2e-50"}});
    const std::string path = dir.file("deep.json");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::string text = settings_file_text(first);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // The zoom divides the file's width, not the default one: 2e-50 / 1e300 is 2e-350, which a
    // double would turn into 0.
    const RenderSettings deeper = resolve({{"params", path}, {"zoom", "1e300"}});
    // Zooming must leave the centre's digits untouched.
    EXPECT_EQ(deeper.deep_view.center_x, kRe);
    EXPECT_EQ(deeper.deep_view.center_y, kIm);
    EXPECT_EQ(deeper.deep_view.width, "2e-350");
}

}  // namespace
