// Deep views through the program: flags, the PNG's settings, `tavrin info`
// and --from carry the view's every digit, and render the same picture.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "png_image.h"
#include "program_runner.h"
#include "scratch_dir.h"

namespace {

using Args = std::vector<std::string>;

// The Misiurewicz point of the deep presets, to 120 digits.
const std::string kRe =
    "-0.228155493653961819214572014099126006737398351174508032379598108441566303601306675742104271197043726893958";
// Both coordinates stay text, since a double holds only about 17 significant digits and the tests
// look for the whole strings.
const std::string kIm =
    "1.115142508039937359745764636315014068188778090467954603627468399128367834566478195394986493870004012345";

struct DeepCase {
    const char* name;
    Args flags;
    std::vector<std::string> digits;  // texts `info` must print whole
};

// GoogleTest prints this name for a parameter in place of the bytes of the struct.
void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class DeepRender : public ::testing::TestWithParam<DeepCase> {};

// Splits at blanks only and knows no shell quoting, so it suits printed command lines whose
// arguments hold neither quotes nor blanks.
Args words(const std::string& line) {
    std::istringstream in(line);
    Args args;
    for (std::string w; in >> w;) args.push_back(w);
    return args;
}

// Three pictures must agree: a.png from the case's flags, b.png from the command that `info`
// prints for it, and c.png from --from.
TEST_P(DeepRender, RendersAgainFromItsSettingsDigitForDigit) {
    ScratchDir dir;
    const DeepCase& c = GetParam();
    const ProgramRun first = run_tavrin(with({"render", "-q", "-o", dir.file("a.png")}, c.flags));
    ASSERT_EQ(first.status, 0) << first.err;
    const ProgramRun info = run_tavrin({"info", dir.file("a.png")});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const std::string& d : c.digits) EXPECT_NE(info.out.find(d), std::string::npos) << d << "\n" << info.out;

    // The printed line, run as it stands; and --from.
    Args line = words(info.out);
    // Guards the access to line[0] and the erase that follow.
    ASSERT_GT(line.size(), 2u);
    ASSERT_EQ(line[0], "tavrin");
    // run_tavrin puts the program's path in front itself, so the printed name has to go.
    line.erase(line.begin());
    const ProgramRun again = run_tavrin(with(line, {"-q", "-o", dir.file("b.png")}));
    ASSERT_EQ(again.status, 0) << again.err;
    const ProgramRun from = run_tavrin({"render", "-q", "--from", dir.file("a.png"), "-o", dir.file("c.png")});
    ASSERT_EQ(from.status, 0) << from.err;
    const auto a = read_png(dir.file("a.png"));
    EXPECT_EQ(read_png(dir.file("b.png")).rgb, a.rgb);
    EXPECT_EQ(read_png(dir.file("c.png")).rgb, a.rgb);
    // The copy made by --from must describe itself in the same words, so nothing is lost from one
    // generation to the next.
    EXPECT_EQ(run_tavrin({"info", dir.file("c.png")}).out, info.out);
}

// The expected widths follow from a whole view 3.5 wide: 3.5 / 1e100 is 3.5e-100. A width of
// 3.5e-1000 lies below the smallest double, so it can only survive if it is not held as one. The
// names become test names and may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DeepRender,
    ::testing::Values(
        DeepCase{"long_centre_1e100",
                 {"--center", kRe + "," + kIm, "--zoom", "1e100", "--iterations", "200000", "--size", "48x32"},
                 {kRe + "," + kIm, "--view-width 3.5e-100", "--iterations 200000"}},
        DeepCase{"julia_power_3_bounds",
                 {"--family", "julia", "--power", "3", "--c", "0.4,0.1", "--size", "40x30", "--bounds",
                  "0.30000000000000000000000000000000000001,0.2,0.30000000000000000000000000000000000005,"
                  "0.20000000000000000000000000000000000003"},
                 {"--bounds 0.30000000000000000000000000000000000001,0.2,0.30000000000000000000000000000000000005,"
                  "0.20000000000000000000000000000000000003"}},
        DeepCase{"preset_1e1000", {"--preset", "deep-misiurewicz", "--size", "32x24"}, {"--view-width 3.5e-1000"}},
        DeepCase{"deep_asked_at_the_whole_set", {"--engine", "deep", "--size", "32x24", "--iterations", "50"},
                 {"--engine deep", "--center -0.75,0 --view-width 3.5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --zoom on top of a deep picture divides its width, every digit kept.
TEST(DeepRender, ZoomsFromADeepPicture) {
    ScratchDir dir;
    ASSERT_EQ(run_tavrin({"render", "-q", "-o", dir.file("a.png"), "--center", kRe + "," + kIm, "--zoom", "1e300",
                          "--size", "24x16"})
                  .status,
              0);
    // The two zooms multiply: 3.5 / 1e300 / 1e300 is 3.5e-600, again below the range of a double,
    // while each zoom alone is still within it.
    const ProgramRun deeper =
        run_tavrin({"render", "-q", "--from", dir.file("a.png"), "--zoom", "1e300", "-o", dir.file("b.png")});
    ASSERT_EQ(deeper.status, 0) << deeper.err;
    const ProgramRun info = run_tavrin({"info", dir.file("b.png")});
    EXPECT_NE(info.out.find("--center " + kRe + "," + kIm + " --view-width 3.5e-600"), std::string::npos) << info.out;
}

// `tavrin list` names the deep presets with the others.
TEST(DeepRender, ListNamesTheDeepPresets) {
    const ProgramRun list = run_tavrin({"list"});
    // Searches for flag and name together, so a name that is merely mentioned elsewhere in the
    // list does not count.
    for (const char* name : {"deep-minibrot", "deep-misiurewicz", "deep-julia"})
        EXPECT_NE(list.out.find(std::string("--preset ") + name), std::string::npos) << name;
}

}  // namespace
