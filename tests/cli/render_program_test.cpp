// The tavrin program, run as a person runs it: its pictures against the
// module called directly, and the promises about files and flags.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "direct_render.h"
#include "image/png_check.h"
#include "png_image.h"
#include "program_runner.h"
#include "settings/palette.h"
#include "settings/png_settings.h"
#include "tavrin.h"

namespace {

using Args = std::vector<std::string>;

// An ASSERT leaves only the function it stands in, so after a failed run the calling test goes on
// and its later checks may fail too.
void expect_renders(const Args& args) {
    const ProgramRun run = run_tavrin(args);
    ASSERT_EQ(run.status, 0) << run.err;
}

// Value initialisation leaves every field not set here at zero, among them the shifts and the
// formula text; callers fill those in where a case needs them. The view is passed to
// render_directly separately.
render_params request(int16_t type, int16_t power, int16_t iterations, int16_t period, double c_re = 0,
                      double c_im = 0) {
    render_params p{};
    p.fractal_type = type;
    p.power = power;
    p.max_iter = iterations;
    p.color_period = period;
    p.c_re = c_re;
    p.c_im = c_im;
    return p;
}

struct ModuleCase {
    const char* name;
    Args flags;  // besides --bounds, --size and --tile
    // The same picture as `flags`, stated as the module's own request. The two are kept in step by
    // hand: a changed flag needs the matching change here.
    render_params base;
    DirectView view;
    int width, height, tile;
};

// Seventeen significant digits are enough to read back the same double, so the program gets
// precisely the view the direct rendering uses. For instance -2.1 is written as
// -2.1000000000000001.
std::string bounds_text(const DirectView& v) {
    // One number takes at most 24 characters in this format, so four with three commas and the
    // closing zero need 100.
    char text[200];
    std::snprintf(text, sizeof text, "%.17g,%.17g,%.17g,%.17g", v.x_min, v.y_min, v.x_max, v.y_max);
    return text;
}

std::vector<ModuleCase> module_cases() {
    render_params formula_mand = request(6, 2, 60, 12);
    std::strcpy(formula_mand.formula_text, "((z*z)+c)");
    // This is the module's side of "--mode julia": c comes from the request, and formula_mode is
    // 1.
    render_params formula_julia = request(6, 2, 60, 12, 0.3, 0.5);
    formula_julia.formula_mode = 1;
    // The flag is given the UTF-8 sign while the module is given the one byte 0xB3, so the case
    // also covers the conversion in between.
    std::strcpy(formula_julia.formula_text, "(z\xB3+c)");
    // The case using this request passes --iterations 60 and no --period, so it also pins the
    // period the program then uses, which is 60.
    render_params formula_power = request(6, 3, 60, 60);
    std::strcpy(formula_power.formula_text, "((z^n)+c)");
    render_params shifted = request(1, 3, 100, 12, -0.1, 0.65);
    shifted.shift_even = 3;
    shifted.shift_odd = 7;
    const DirectView whole{-2.1, -1.2, 0.9, 1.3};
    const DirectView centred{-1.5, -1.25, 1.5, 1.25};
    // Most sizes leave partial tiles at the edges: 70x45 in tiles of 16 ends with 6 columns and 13
    // rows. A tile of 512 covers the whole 60x40 picture, and 33000 columns take 64 tiles of 512
    // and one of 232.
    return {
        {"mandelbrot", {"--family", "mandelbrot", "--iterations", "200", "--period", "20"},
         request(0, 2, 200, 20), whole, 70, 45, 16},
        {"one_tile", {"--iterations", "200", "--period", "20"}, request(0, 2, 200, 20), whole, 60, 40, 512},
        // Wider than one block can be: only tiles make it.
        {"wider_than_a_block", {"--iterations", "30", "--period", "30"}, request(0, 2, 30, 30), whole, 33000, 3,
         512},
        {"mandelbrot_power_5", {"--power", "5", "--iterations", "80", "--period", "12"},
         request(0, 5, 80, 12), centred, 41, 33, 10},
        {"julia_cubed_shifts",
         {"--family", "julia", "--power", "3", "--c", "-0.1,0.65", "--iterations", "100", "--period", "12",
          "--shift-even", "3", "--shift-odd", "7"},
         shifted, centred, 50, 50, 13},
        {"dragon", {"--family", "dragon", "--c", "2.9,0.6", "--iterations", "90", "--period", "9"},
         request(2, 2, 90, 9, 2.9, 0.6), DirectView{-0.6, -0.9, 1.6, 0.9}, 48, 36, 16},
        {"salamander", {"--family", "salamander", "--c", "0.9,0.35", "--iterations", "90", "--period", "9"},
         request(3, 2, 90, 9, 0.9, 0.35), centred, 48, 36, 16},
        {"meteors", {"--family", "meteors", "--iterations", "90", "--period", "9"}, request(4, 2, 90, 9),
         centred, 48, 36, 16},
        {"pearls", {"--family", "pearls", "--c", "0.6,0.9", "--iterations", "90", "--period", "9"},
         request(5, 2, 90, 9, 0.6, 0.9), centred, 48, 36, 16},
        {"formula_mandel", {"--formula", "((z*z)+c)", "--iterations", "60", "--period", "12"}, formula_mand,
         whole, 40, 30, 16},
        {"formula_power_n", {"--formula", "((z^n)+c)", "--power", "3", "--iterations", "60"}, formula_power,
         centred, 40, 30, 16},
        {"formula_julia_cube",
         {"--formula", "(z³+c)", "--mode", "julia", "--c", "0.3,0.5", "--iterations", "60", "--period", "12"},
         formula_julia, centred, 40, 30, 16},
    };
}

void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

class ProgramAgainstModule : public ::testing::TestWithParam<ModuleCase> {};

// Each case is rendered twice, by the program from flags and by the module from a request, with
// the same tile size on both sides, and must agree in every byte of colour.
TEST_P(ProgramAgainstModule, PictureEqualsBlocksRenderedDirectly) {
    const ModuleCase& c = GetParam();
    ScratchDir dir;
    const std::string out = dir.file("picture.png");
    expect_renders(with(with({"render"}, c.flags), {"--bounds", bounds_text(c.view), "--size",
                                  std::to_string(c.width) + "x" + std::to_string(c.height), "--tile",
                                  std::to_string(c.tile), "-q", "-o", out}));
    const RgbImage picture = read_png(out);
    const RgbImage expected = render_directly(c.base, c.view, c.width, c.height, c.tile);
    // The sizes are asserted first, so a picture of another shape is reported as that and not as
    // differing pixels.
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    EXPECT_TRUE(picture.rgb == expected.rgb);
    // Two black pictures would be equal as well; one byte other than zero shows that something was
    // drawn.
    EXPECT_NE(std::count(picture.rgb.begin(), picture.rgb.end(), 0), static_cast<long>(picture.rgb.size()))
        << "a picture, not only black";
}

INSTANTIATE_TEST_SUITE_P(Families, ProgramAgainstModule, ::testing::ValuesIn(module_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, ImaginaryAxisPointsUp) {
    // Only the upper half-plane: the top row must be the one far from the
    // real axis, whose points escape at once.
    ScratchDir dir;
    // One unit across 20 pixels and two units across 40 rows both give steps of 0.05, so the
    // pixels are square.
    expect_renders({"render", "--bounds", "-0.5,0,0.5,2", "--size", "20x40", "--iterations", "50", "-q", "-o",
                    dir.file("half.png")});
    const RgbImage picture = read_png(dir.file("half.png"));
    // Row 39 is the last of 40, so pixel 39 * 20 + 10 = 790 starts at byte 2370, in the row next
    // to the real axis.
    const unsigned char* bottom_middle = &picture.rgb[(39 * 20 + 10) * 3];
    EXPECT_EQ(bottom_middle[0] | bottom_middle[1] | bottom_middle[2], 0) << "the set at (0, 0) is black";
    // Row 0, column 10. If the rows were stored bottom up, this pixel and the one above would
    // trade places and both checks would fail.
    const unsigned char* top_middle = &picture.rgb[10 * 3];
    EXPECT_NE(top_middle[0] | top_middle[1] | top_middle[2], 0);
}

TEST(Program, SameBytesForEveryThreadCount) {
    ScratchDir dir;
    // Built-in kernels, and formulas, whose module state each thread keeps.
    const Args renders[] = {{"render", "--preset", "seahorse-valley", "--size", "96x72", "--tile", "8",
                             "--iterations", "400", "--supersample", "2", "-q"},
                            {"render", "--formula", "(((z*z)*z)+c)", "--size", "64x48", "--tile", "8",
                             "--iterations", "100", "-q"}};
    // With tiles of 8 the pictures split into 12 by 9 and 8 by 6 tiles, so even 15 threads have
    // several each to take in varying order.
    for (const Args& flags : renders) {
        std::string first;
        for (const char* threads : {"1", "3", "8", "15"}) {
            const std::string out = dir.file(std::string("t") + threads + ".png");
            expect_renders(with(flags, {"--threads", threads, "-o", out}));
            // The run with one thread is the reference for the rest. `first` is declared inside
            // the outer loop, so each set of flags starts with a new one.
            if (first.empty()) first = read_file(out);
            else EXPECT_TRUE(read_file(out) == first) << flags[2] << ", " << threads << " threads";
        }
    }
}

TEST(Program, QuietPrintsNothing) {
    ScratchDir dir;
    const ProgramRun run = run_tavrin({"render", "--size", "16x16", "--quiet", "-o", dir.file("q.png")});
    EXPECT_EQ(run.status, 0);
    // Joins both streams, so a line on either of them fails the test.
    EXPECT_EQ(run.out + run.err, "");
}

TEST(Program, SupersampleAveragesTheFinerGrid) {
    ScratchDir dir;
    const Args view{"render", "--bounds", "-2,-1.25,1,1.25", "--iterations", "60", "--period", "10", "-q"};
    // A tile of 7 with 3 samples a side covers 21 samples, the tile of the finer picture below.
    // Both pictures are thus cut at the same samples and can be compared exactly.
    expect_renders(with(view, {"--size", "30x20", "--supersample", "3", "--tile", "7", "-o", dir.file("s.png")}));
    expect_renders(with(view, {"--size", "90x60", "--tile", "21", "-o", dir.file("fine.png")}));
    const RgbImage smooth = read_png(dir.file("s.png"));
    const RgbImage fine = read_png(dir.file("fine.png"));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                // Adds the 3 by 3 block of the 90 pixel wide picture that belongs to (x, y). For x
                // = 2, y = 1 it covers columns 6 to 8 of rows 3 to 5.
                for (int sy = 0; sy < 3; ++sy)
                    for (int sx = 0; sx < 3; ++sx) sum += fine.rgb[((y * 3 + sy) * 90 + x * 3 + sx) * 3 + ch];
                // Adding 4 before dividing by 9 rounds to the nearest value: a sum of 13 gives 17
                // / 9 = 1 and a sum of 14 gives 18 / 9 = 2.
                ASSERT_EQ(smooth.rgb[(y * 30 + x) * 3 + ch], (sum + 4) / 9) << x << "," << y;
            }
}

TEST(Program, FromRendersThePictureAgain) {
    ScratchDir dir;
    const Args flags{"--family", "julia", "--c", "-0.123,0.745", "--center", "0.1,-0.05", "--zoom", "1.5",
                     "--iterations", "300", "--period", "17", "--shift-odd", "2", "--tile", "24", "-q"};
    expect_renders(with({"render", "--size", "64x48", "-o", dir.file("a.png")}, flags));
    expect_renders({"render", "--from", dir.file("a.png"), "-q", "-o", dir.file("again.png")});
    // Compares whole files, so the settings stored in the picture must come out the same too, not
    // just its pixels.
    EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("again.png")));

    // Bigger, same view: as if the flags had asked for that size.
    expect_renders({"render", "--from", dir.file("a.png"), "--size", "128x96", "-q", "-o", dir.file("big.png")});
    expect_renders(with({"render", "--size", "128x96", "-o", dir.file("direct.png")}, flags));
    // The two commands differ in how they state the view, so the check is on the pixels.
    EXPECT_TRUE(read_png(dir.file("big.png")).rgb == read_png(dir.file("direct.png")).rgb);
}

// A palette file is read once: the picture keeps its gradient, so --from,
// info and --params render it again with the file gone; the wheel's
// picture of the same flags is another picture.
TEST(Program, APaletteFilesPictureRendersAgainWithoutTheFile) {
    ScratchDir dir;
    {
        // The block closes the file before the program has to read it.
        std::ofstream(dir.file("g.json")) << R"({"stops": [[0, "#000764"], [0.4, "#edffff"], [0.7, "#ffaa00"]],
                                                 "span": 24, "offset": 3.5})";
    }
    const Args flags{"--family", "julia", "--size", "48x36", "--iterations", "200", "--tile", "16", "-q"};
    expect_renders(with({"render", "--palette", dir.file("g.json"), "--save-params", dir.file("p.json"), "-o",
                         dir.file("a.png")},
                        flags));
    // Must come before the two renders below: with the file gone, the gradient can only come from
    // the picture or from the saved settings.
    std::remove(dir.file("g.json").c_str());
    expect_renders({"render", "--from", dir.file("a.png"), "-q", "-o", dir.file("from.png")});
    expect_renders({"render", "--params", dir.file("p.json"), "-q", "-o", dir.file("params.png")});
    EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("from.png")));
    EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("params.png")));
    const ProgramRun info = run_tavrin({"info", dir.file("a.png")});
    ASSERT_EQ(info.status, 0) << info.err;
    // The flags name a palette but no colouring, so this also pins that a palette file brings
    // smooth colouring with it. The gradient is printed as compact JSON in single quotes, ready
    // for a shell.
    EXPECT_NE(info.out.find(R"(--colouring smooth --palette '{"stops":[[0,"#000764"],[0.4,"#edffff"])"),
              std::string::npos)
        << info.out;
    expect_renders(with({"render", "-o", dir.file("wheel.png")}, flags));
    // Without this, a program that ignored the palette altogether would pass every comparison
    // above.
    EXPECT_FALSE(read_png(dir.file("wheel.png")).rgb == read_png(dir.file("a.png")).rgb);
}

// A palette file at fault: status 2, the file and key named, nothing
// written and an old picture left as it was.
TEST(Program, PaletteFileFaultsWriteNothing) {
    ScratchDir dir;
    {
        std::ofstream(dir.file("old.png")) << "old";
    }
    const struct {
        const char* gradient;  // the file's text
        const char* says;
    } kCases[] = {
        {R"({"stops": [[0, "#000000"], [0.5, "#ffffff"]], "span": -1})", "g.json: span: -1 is out of range"},
        {R"({"stops": [[0, "red"]]})", "g.json: stops[0]: 'red' is not a colour; allowed: a colour \"#rrggbb\""},
        {R"({"stops": [[0, "#000000"]], "stops": []})", "g.json: stops: is given twice"},
        {R"({"stops": )", "g.json: not valid JSON at byte"},
    };
    // All cases share one directory and rewrite g.json, while old.png is written once. A run that
    // touched it would be noticed in its own case.
    for (const auto& c : kCases) {
        {
            std::ofstream(dir.file("g.json")) << c.gradient;
        }
        // Names two outputs, a picture that already exists and a settings file that does not: the
        // first must keep its text and the second must not appear.
        const ProgramRun run = run_tavrin({"render", "--size", "20x10", "--palette", dir.file("g.json"), "-o",
                                           dir.file("old.png"), "--save-params", dir.file("new.json")});
        EXPECT_EQ(run.status, 2) << c.gradient;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(read_file(dir.file("old.png")), "old");
        EXPECT_FALSE(std::ifstream(dir.file("new.json")).good());
    }
    // A file that cannot be read is reported under the flag, whereas the faults above are reported
    // under the file and its key.
    const ProgramRun missing = run_tavrin({"render", "--palette", dir.file("none.json"), "-o", dir.file("x.png")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--palette: cannot read"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::ifstream(dir.file("x.png")).good());
}

TEST(Program, FromWithAnotherShapeKeepsCentreWidthAndSquarePixels) {
    ScratchDir dir;
    // At 40x30 a width of 2 means a height of 1.5. At 40x40 the centre and the width stay and the
    // height becomes 2, so a pixel still measures 0.05 each way.
    expect_renders({"render", "--center", "-0.5,0.25", "--view-width", "2", "--size", "40x30", "--save-params",
                    dir.file("a.json"), "-q", "-o", dir.file("a.png")});
    expect_renders({"render", "--from", dir.file("a.png"), "--size", "40x40", "--save-params", dir.file("b.json"),
                    "-q", "-o", dir.file("b.png")});
    expect_renders({"render", "--center", "-0.5,0.25", "--view-width", "2", "--size", "40x40", "--save-params",
                    dir.file("c.json"), "-q", "-o", dir.file("c.png")});
    // Compares the saved settings as text, which shows a difference in the last digits of the view
    // that might not change any pixel.
    EXPECT_EQ(read_file(dir.file("b.json")), read_file(dir.file("c.json")));
}

TEST(Program, ParamsFileRoundTrip) {
    ScratchDir dir;
    expect_renders({"render", "--formula", "((z*z)+c)", "--size", "40x30", "--iterations", "70", "--save-params",
                    dir.file("view.json"), "-q", "-o", dir.file("a.png")});
    const std::string json = read_file(dir.file("view.json"));
    // The formula must be readable in the file as it was typed, not just render the same.
    EXPECT_NE(json.find("((z*z)+c)"), std::string::npos) << json;
    expect_renders({"render", "--params", dir.file("view.json"), "-q", "-o", dir.file("b.png")});
    EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("b.png")));
}

TEST(Program, PpmHoldsThePngPixels) {
    ScratchDir dir;
    const Args flags{"render", "--family", "pearls", "--size", "33x17", "-q"};
    expect_renders(with(flags, {"-o", dir.file("p.png")}));
    expect_renders(with(flags, {"-o", dir.file("p.ppm")}));
    // The name p.image has no known ending, so the format can come only from the flag.
    expect_renders(with(flags, {"--format", "ppm", "-o", dir.file("p.image")}));
    const RgbImage png = read_png(dir.file("p.png"));
    const RgbImage ppm = read_ppm(dir.file("p.ppm"));
    EXPECT_EQ(ppm.width, 33);
    EXPECT_EQ(ppm.height, 17);
    EXPECT_TRUE(png.rgb == ppm.rgb);
    EXPECT_TRUE(read_file(dir.file("p.image")) == read_file(dir.file("p.ppm")));
}

TEST(Program, DefaultsGiveTheWholeMandelbrotSet) {
    ScratchDir dir;
    // Run without -q, since the summary on standard output is part of what is checked. Standard
    // error is captured in a file and so is not a terminal.
    const ProgramRun run = run_tavrin({"render", "-o", dir.file("m.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1024x768"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("mean iterations"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "no progress bar when stderr is not a terminal";
    const RgbImage picture = read_png(dir.file("m.png"));
    EXPECT_EQ(picture.width, 1024);
    EXPECT_EQ(picture.height, 768);
}

TEST(Program, EveryFamilyAndPresetRenders) {
    // The names to render are taken from the program's own list, so a preset added later is
    // covered without a change here.
    const ProgramRun list = run_tavrin({"list"});
    ASSERT_EQ(list.status, 0);
    ScratchDir dir;
    for (const char* family : {"mandelbrot", "julia", "dragon", "salamander", "meteors", "pearls"}) {
        EXPECT_NE(list.out.find(family), std::string::npos) << family;
        expect_renders({"render", "--family", family, "--size", "32x24", "-q", "-o", dir.file("f.png")});
    }
    size_t presets = 0;
    for (size_t at = list.out.find("--preset "); at != std::string::npos; at = list.out.find("--preset ", at + 1)) {
        // The search text is 9 characters long; the first character after it that is not a blank
        // starts the name, which allows for aligned columns.
        const size_t start = list.out.find_first_not_of(' ', at + 9);
        const std::string name = list.out.substr(start, list.out.find(' ', start) - start);
        expect_renders({"render", "--preset", name, "--size", "16x12", "--iterations", "100", "-q", "-o",
                        dir.file("p.png")});
        ++presets;
    }
    // A lower bound: if the wording of the list changed and the loop found nothing, the test would
    // otherwise pass without rendering a preset.
    EXPECT_GE(presets, 12u);
    // And every named palette, in smooth colouring.
    size_t palettes = 0;
    for (size_t at = list.out.find("--palette "); at != std::string::npos; at = list.out.find("--palette ", at + 1)) {
        const size_t start = at + 10;
        const std::string name = list.out.substr(start, list.out.find_first_of(" ,\n", start) - start);
        // NAME and FILE.json are placeholders in the list's explanation of the flag, not palettes
        // to render.
        if (name == "NAME" || name == "FILE.json") continue;
        expect_renders({"render", "--colouring", "smooth", "--palette", name, "--size", "16x12", "-q", "-o",
                        dir.file("c.png")});
        ++palettes;
    }
    // Ties the list to the table in the program: the number of names rendered must be the number
    // of palettes the table holds.
    EXPECT_EQ(palettes, tavrin::host::named_palettes().size());
}

TEST(Program, InterruptLeavesNoFile) {
    ScratchDir dir;
    // 400 million pixels of up to 5000 iterations keep two threads busy far longer than the 300 ms
    // after which the interrupt is sent.
    const ProgramRun run = run_tavrin({"render", "--size", "20000x20000", "--iterations", "5000", "--threads", "2",
                                       "-o", dir.file("big.png")},
                                      300);
    // SIGINT is signal 2. run_tavrin reports 130 both for a process ended by the signal and for
    // one that exits with that status itself, so either passes.
    EXPECT_EQ(run.status, 128 + 2);
    // Looks at the whole directory and not just big.png, so a partial file under a temporary name
    // would be found as well.
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Program, UnwritableOutputFailsCleanly) {
    ScratchDir dir;
    // A folder that bears the name of the output: its parent can be written, yet the picture
    // cannot take its place. The other path fails because its parent does not exist.
    std::filesystem::create_directory(dir.file("folder.png"));
    for (const std::string& out : {dir.file("missing/x.png"), dir.file("folder.png")}) {
        const ProgramRun run = run_tavrin({"render", "--size", "8x8", "-o", out});
        // A failure to write gives status 1, apart from the 2 that wrong flags give.
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_NE(run.err.find("cannot write '" + out + "'"), std::string::npos) << run.err;
    }
    // The folder survives, nothing is left beside it, and the absent parent was not created.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder.png"});
}

struct BadFlags {
    Args args;
    const char* message;  // part of what the program must say
};

void PrintTo(const BadFlags& b, std::ostream* os) {
    for (const auto& a : b.args) *os << a << ' ';
}

// 70 KB of a well-formed-looking formula: refused without being echoed.
std::string long_formula() {
    // An opening bracket, 70000 sevens and a closing bracket.
    std::string text(70002, '7');
    text.front() = '(';
    text.back() = ')';
    return text;
}

class WrongFlag : public ::testing::TestWithParam<BadFlags> {};

// The expected message may stand anywhere in the output, so a case can pin a whole sentence or
// just the name of the flag.
TEST_P(WrongFlag, NamesItselfAndRendersNothing) {
    ScratchDir dir;
    // "@/" stands for the scratch directory; without -o the picture goes there.
    Args args = GetParam().args;
    bool has_output = false;
    for (auto& a : args) {
        // Only a leading "@/" is replaced. With nothing after it the remaining name is empty,
        // which the --from case uses to name the folder itself.
        if (a.rfind("@/", 0) == 0) a = dir.file(a.substr(2));
        has_output = has_output || a == "-o";
    }
    // The output goes in front, so the case's own flags stay last and a missing value or an
    // unknown flag at the end is met as written.
    if (!has_output) args = with({"-o", dir.file("x.png")}, args);
    const ProgramRun run = run_tavrin(with({"render"}, args));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err.substr(0, 400);
    // This bound is what fails if the 70 KB formula is echoed in the message.
    EXPECT_LT(run.err.size(), 1000u) << "a short message";
    // Covers more than the picture: no settings file and no temporary file may be left either.
    EXPECT_TRUE(dir.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrongFlag,
    ::testing::Values(
        BadFlags{{"--size", "1024"}, "--size: '1024' is not WIDTHxHEIGHT"},
        BadFlags{{"--size", "0x10"}, "--size: '0x10' is out of range; allowed: each side 1 to 100000 pixels"},
        BadFlags{{"--size", "100001x10"}, "allowed: each side 1 to 100000 pixels"},
        BadFlags{{"--iterations", "0"}, "--iterations: '0' is out of range; allowed: 1 to 32767"},
        BadFlags{{"--iterations", "32768"}, "--iterations"},
        BadFlags{{"--iterations", "many"}, "--iterations"},
        BadFlags{{"--power", "1"}, "--power: '1' is out of range; allowed: 2 to 32767"},
        BadFlags{{"--family", "dragon", "--power", "3"}, "--power: dragon has no power"},
        BadFlags{{"--c", "0.3,0.5"}, "--c: mandelbrot takes c from each pixel"},
        BadFlags{{"--family", "julia", "--c", "0.3"}, "--c: '0.3' is not RE,IM"},
        BadFlags{{"--family", "julia", "--c", "nan,0"}, "--c: 'nan,0' is not RE,IM"},
        BadFlags{{"--family", "newton"}, "--family: 'newton' is not a family; allowed: mandelbrot, julia, dragon, salamander, meteors, pearls"},
        BadFlags{{"--bounds", "1,2,3"}, "--bounds: '1,2,3' is not XMIN,YMIN,XMAX,YMAX"},
        BadFlags{{"--bounds", "1,-1,-1,1"}, "XMIN must be below XMAX"},
        BadFlags{{"--bounds", "-1,-1,1,1", "--zoom", "2"}, "--bounds excludes --zoom"},
        BadFlags{{"--zoom", "0"}, "--zoom: '0' is not a finite number above 0"},
        BadFlags{{"--zoom", "1e300", "--engine", "double"}, "too deep for double precision"},
        BadFlags{{"--center", "0"}, "--center: '0' is not X,Y"},
        BadFlags{{"--zoom", "1.5e10000"}, "--zoom: '1.5e10000' is deeper than the deep engine goes"},
        BadFlags{{"--family", "dragon", "--zoom", "1e20"}, "only mandelbrot and julia go deeper"},
        BadFlags{{"--engine", "deep", "--formula", "((z*z)+c)"}, "renders mandelbrot and julia only, not formulas"},
        BadFlags{{"--period", "0"}, "--period"},
        BadFlags{{"--shift-odd", "12"}, "--shift-odd"},
        BadFlags{{"--tile", "0"}, "--tile"},
        BadFlags{{"--tile", "512", "--supersample", "4"}, "at most 1024 samples a side"},
        BadFlags{{"--supersample", "9"}, "--supersample"},
        BadFlags{{"--threads", "0"}, "--threads"},
        BadFlags{{"--format", "gif"}, "--format: 'gif' is not a picture format; allowed: png, ppm"},
        BadFlags{{"-o", "@/picture.jpg"}, "picture.jpg' from its name"},
        BadFlags{{"--preset", "nowhere"}, "--preset: 'nowhere' is not a preset; allowed: whole-set, "},
        BadFlags{{"--mode", "julia"}, "--mode: applies to --formula only"},
        BadFlags{{"--formula", "((z*z)+c", "--mode", "mandel"}, "'(' is never closed (at character 1)"},
        BadFlags{{"--formula", "((z*z)+c))"}, "')' has no matching '(' (at character 10)"},
        BadFlags{{"--formula", "(z*z)+c"}, "text after the outermost group"},
        BadFlags{{"--formula", "z²+c"}, "try (z²+c)"},
        BadFlags{{"--formula", "(z*Z)"}, "'Z' is not part of the formula language"},
        BadFlags{{"--formula", "((((((((((((((((((((z+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)+c)"},
                 "bytes long"},
        BadFlags{{"--formula", "(z+c)", "--family", "julia"}, "excludes"},
        BadFlags{{"--from", "/nonexistent.png"}, "--from: cannot read '/nonexistent.png'"},
        BadFlags{{"--from", "@/"}, "' is a folder; give a PNG file written by tavrin render"},
        BadFlags{{"--save-params", ""}, "--save-params: the name is empty"},
        BadFlags{{"--params", "/nonexistent.json"}, "--params: cannot read"},
        BadFlags{{"--iterations", "1e3"}, "--iterations: '1e3' is not a whole number"},
        BadFlags{{"--tile", "0x10"}, "--tile: '0x10' is not a whole number"},
        BadFlags{{"--threads", "010x"}, "--threads: '010x' is not a whole number"},
        BadFlags{{"--threads", "0"}, "--threads: '0' is out of range; allowed: 1 to 1024"},
        BadFlags{{"--formula", long_formula()}, "--formula: "},
        BadFlags{{"--frobnicate"}, "--frobnicate"}));

TEST(Program, WholeNumbersAreDecimal) {
    ScratchDir dir;
    // Ends with --save-params, so the first argument added to this list must be the name of its
    // file.
    const Args view{"render", "--iterations", "10", "--tile", "8", "--size", "64x48", "--save-params"};
    expect_renders(with(view, {dir.file("a.json"), "-q", "-o", dir.file("a.png")}));
    // Read as octal, 010 would be 8, and 08 would not be a number at all; equal settings files
    // show that they were taken as 10 and 8.
    expect_renders({"render", "--iterations", "010", "--tile", "08", "--size", "064x048", "--save-params",
                    dir.file("b.json"), "-q", "-o", dir.file("b.png")});
    EXPECT_EQ(read_file(dir.file("a.json")), read_file(dir.file("b.json")));
    EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("b.png")));
}

TEST(Program, RefusesBadSettingsFiles) {
    ScratchDir dir;
    // Pairs of a file's text and a part of the message expected for it. Most mistakes must name
    // the key or quote the value, so the reader can find them in the file.
    const std::vector<std::pair<std::string, std::string>> files{
        {"{\"iterations\": 40000}", "bad.json: iterations: '40000' is out of range for the module (the deep engine, "
                                      "--engine deep, goes to 10000000); allowed: 1 to 32767"},
        {"{\"iterations\": 2.5}", "bad.json: iterations: '2.5' is not a whole number"},
        {"{\"zoom\": 2}", "unknown key 'zoom'"},
        {"{\"size\": [10]}", "bad.json: size: '10' is not WIDTHxHEIGHT"},
        {"{\"formula\": \"(z+c\", \"family\": \"formula\"}", "never closed"},
        {"[1, 2]", "expected a JSON object"},
        {"{", "not valid JSON"},
        // Each of these once crashed the program or was taken silently.
        {"{\"family\": \"newton\"}", "bad.json: family: 'newton' is not a family; allowed: mandelbrot, julia"},
        {"{\"family\": \"julai\", \"bounds\": [-2, -1.5, 1, 1.5]}", "'julai' is not a family"},
        {"{\"c\":" + std::string(100000, '[') + std::string(100000, ']') + "}", "c: an array inside an array"},
        {"{\"tile\": 8, \"tile\": 9}", "bad.json: tile is given twice ('8', then '9'); give it once"},
        {"{\"family\": \"julia\", \"c\": [0.1, 0.2, 0.3]}", "c: '0.1,0.2,0.3' is not RE,IM"},
        {"{\"bounds\": [-2, -1, 1, 1, 7]}", "bounds: '-2,-1,1,1,7' is not XMIN,YMIN,XMAX,YMAX"},
        {"{\"family\": \"\xff\"}", "not valid JSON"},
    };
    for (const auto& [text, message] : files) {
        // Cut to 60 characters because one of the texts holds 200000 brackets.
        SCOPED_TRACE(text.substr(0, 60));
        const std::string path = dir.file("bad.json");
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        const ProgramRun run = run_tavrin({"render", "--params", path, "-o", dir.file("x.png")});
        EXPECT_EQ(run.status, 2) << text;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err.substr(0, 300);
        // Holds for the long text too, so the message cannot contain the value as it stands in the
        // file.
        EXPECT_LT(run.err.size(), 400u) << "a short message, the value not dumped";
        // One case has the byte FF inside a string, which is not valid UTF-8; it must not reach
        // the terminal.
        EXPECT_EQ(run.err.find('\xff'), std::string::npos) << "no raw bytes echoed";
    }
    // The device delivers zero bytes without end, so this run finishes only if reading stops at
    // the limit and does not wait for the end of the file.
    const ProgramRun endless = run_tavrin({"render", "--params", "/dev/zero", "-o", dir.file("x.png")});
    EXPECT_EQ(endless.status, 2);
    EXPECT_NE(endless.err.find("--params: '/dev/zero' is longer than 1 MiB"), std::string::npos) << endless.err;
    // A PPM is no PNG at all; a PNG that tavrin did not write carries no
    // settings. Neither leaves an output file behind.
    expect_renders({"render", "--size", "4x4", "--format", "ppm", "-q", "-o", dir.file("plain.ppm")});
    // Four pixels of three bytes, all 200: a valid PNG that was not made by the render command.
    write_plain_png(dir.file("plain.png"), RgbImage{2, 2, std::vector<unsigned char>(12, 200)});
    const std::pair<std::string, std::string> pictures[] = {
        {"plain.ppm", "is not a PNG file"},
        {"plain.png", "carries no tavrin settings"},
    };
    for (const auto& [name, message] : pictures) {
        const ProgramRun run = run_tavrin({"render", "--from", dir.file(name), "-o", dir.file("x.png")});
        EXPECT_EQ(run.status, 2) << name;
        EXPECT_NE(run.err.find(message), std::string::npos) << name << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.png"))) << name;
    }
}

// The CRC-32 that PNG uses, one bit at a time: the register starts as all ones, shifts right and
// is inverted at the end. `0u - (crc & 1u)` is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied without a branch. For "IEND" alone the result is
// AE426082.
uint32_t png_crc(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG stores its numbers with the high byte first: 13 becomes 00 00 00 0D. The list of four
// characters keeps the zero bytes, which a C string would cut off.
std::string big_endian(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST(Program, PngChunkLengthIsNotTrusted) {
    // A valid header, then a text chunk that says it holds 2^31-1 bytes.
    ScratchDir dir;
    // A header for one pixel, 8 bits a channel, colour type 2 (RGB). The length 5 is given because
    // the last three bytes are zeros.
    const std::string ihdr = std::string("IHDR") + big_endian(1) + big_endian(1) + std::string("\x08\x02\0\0\0", 5);
    // The header has its right length and checksum, so a reader gets past it to the text chunk.
    // That one claims 0x7FFFFFFF bytes, the largest length PNG allows, while the file ends after
    // the first character of its text.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13) + ihdr + big_endian(png_crc(ihdr)) +
                            big_endian(0x7FFFFFFF) + "tEXttavrin-settings" + std::string(1, '\0') + "{";
    std::FILE* f = std::fopen(dir.file("huge.png").c_str(), "wb");
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    const ProgramRun run = run_tavrin({"render", "--from", dir.file("huge.png"), "-o", dir.file("x.png")});
    EXPECT_EQ(run.status, 2);
    // The message is about the length and not about a damaged chunk, so the claim itself is judged
    // before the missing bytes are noticed.
    EXPECT_NE(run.err.find("--from: '" + dir.file("huge.png") +
                           "' holds a tavrin settings chunk longer than a settings text may be"),
              std::string::npos)
        << "refused before reading: " << run.err;
}

// The length counts the data alone, while the checksum covers type and data. Around the data a
// chunk thus always has 12 bytes: 4 of length, 4 of type and 4 of checksum.
std::string png_chunk(const std::string& type, const std::string& data) {
    return big_endian(static_cast<uint32_t>(data.size())) + type + data + big_endian(png_crc(type + data));
}

// Length and bytes are passed explicitly, so zero bytes in the middle are written like any others.
void write_bytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The chunks of a PNG after its signature, each whole: length, type, data
// and checksum.
std::vector<std::string> chunks_of(const std::string& png) {
    std::vector<std::string> chunks;
    // Starts after the 8 byte signature and needs room for an empty chunk, 12 bytes. Should the
    // last chunk claim more than the file holds, substr returns what is there and the loop ends.
    for (size_t at = 8; at + 12 <= png.size();) {
        const auto byte = [&](size_t i) { return uint32_t{static_cast<unsigned char>(png[at + i])}; };
        // High byte first: 00 00 01 00 means 256 bytes of data and a chunk of 268 in all. The cast
        // to unsigned char keeps bytes above 127 from turning negative.
        const size_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        chunks.push_back(png.substr(at, length + 12));
        at += length + 12;
    }
    return chunks;
}

// `png` with its settings chunk taken from before the image data and
// written again as a chunk of `type` just before IEND, as tools that edit
// PNGs leave it. iTXt+z is iTXt with its text compressed.
std::string with_settings_moved(const std::string& png, const std::string& type) {
    // The zero byte that ends a keyword in a text chunk is part of the key here, so a longer
    // keyword with the same beginning does not match.
    const std::string key = std::string(tavrin::host::kSettingsKey) + '\0';
    std::string json, rest;
    for (const std::string& chunk : chunks_of(png)) {
        if (chunk.compare(4, 4 + key.size(), "tEXt" + key) == 0) {
            // Skips length, type and key, and leaves out the checksum at the end. With a key of 16
            // bytes, zero included, the text starts at byte 24 and is 28 bytes shorter than the
            // chunk.
            json = chunk.substr(8 + key.size(), chunk.size() - 12 - key.size());
            continue;
        }
        // IEND has to be the last chunk, so it is left out here and written again after the moved
        // one.
        if (chunk.compare(4, 4, "IEND") == 0) break;
        rest += chunk;
    }
    EXPECT_FALSE(json.empty()) << "the picture carries settings before its image data";
    // compressBound gives the most that compress may need; packed_size goes in as the room
    // available and comes back as the bytes used, to which the buffer is then cut.
    std::string packed(compressBound(json.size()), '\0');
    uLongf packed_size = packed.size();
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                       reinterpret_cast<const Bytef*>(json.data()), json.size()),
              Z_OK);
    packed.resize(packed_size);
    // The forms differ in what follows the key. zTXt has one byte for the compression method. iTXt
    // has a compression flag, the method, and then an empty language and an empty translated
    // keyword, each ended by a zero byte; the flag is 1 in the compressed form.
    const std::string moved =
        type == "tEXt"     ? png_chunk("tEXt", key + json)
        : type == "zTXt"   ? png_chunk("zTXt", key + '\0' + packed)
        : type == "iTXt"   ? png_chunk("iTXt", key + std::string(2, '\0') + '\0' + '\0' + json)
        : type == "iTXt+z" ? png_chunk("iTXt", key + '\1' + '\0' + '\0' + '\0' + packed)
                           : std::string();
    // A type that is none of the four leaves the string empty and is reported here.
    EXPECT_FALSE(moved.empty()) << type;
    return png.substr(0, 8) + rest + moved + png_chunk("IEND", "");
}

// A picture that holds a second settings chunk, before or after its image
// data, is refused by every reader of a picture's settings: neither text
// is taken, since either could be the one meant. A reader of frames takes
// it as no frame of its own.
TEST(Program, PictureWithMoreThanOneSettingsChunkIsRefused) {
    ScratchDir dir;
    expect_renders({"render", "--size", "8x8", "-q", "-o", dir.file("a.png")});
    const std::string png = read_file(dir.file("a.png"));
    // IHDR holds 13 bytes of data, so the chunk takes 25 and the next one starts at byte 33.
    const size_t after_header = 8 + 25;  // the signature and IHDR
    // IEND has no data and takes 12 bytes; the assertion below confirms that the file ends with
    // it.
    const size_t iend = png.size() - 12;
    ASSERT_EQ(png.substr(iend + 4, 4), "IEND");
    const std::string key = std::string("tavrin-settings") + '\0';
    // Valid settings for another picture, so neither chunk could be passed over for being
    // unreadable.
    const std::string other = R"j({"version": 1, "family": "julia", "size": [8, 8]})j";
    const std::string text = png_chunk("tEXt", key + other);
    const std::string itxt = png_chunk("iTXt", key + std::string(2, '\0') + '\0' + '\0' + other);
    struct Case {
        const char* name;
        std::string bytes;
        int chunks;  // settings chunks in the file
    };
    // Each case cuts the finished file at the header or at IEND and inserts whole chunks with
    // right checksums, so the number of settings chunks is the only thing that can be refused.
    const Case cases[] = {
        {"second_after_the_image", png.substr(0, iend) + text + png.substr(iend), 2},
        {"second_before_the_image", png.substr(0, after_header) + text + png.substr(after_header), 2},
        {"second_as_international_text", png.substr(0, iend) + itxt + png.substr(iend), 2},
        {"three", png.substr(0, after_header) + text + png.substr(after_header, iend - after_header) + itxt +
                      png.substr(iend), 3},
        // The chunk moved after the image data by an editing tool, alone or
        // with another before the image data.
        {"moved_after_the_image", with_settings_moved(png, "tEXt"), 1},
        {"moved_and_a_second_before", with_settings_moved(png, "iTXt").insert(after_header, text), 2},
        // Other text chunks are no settings, a longer key neither.
        {"other_text_after_the_image",
         png.substr(0, iend) + png_chunk("tEXt", std::string("Comment") + '\0' + other) +
             png_chunk("tEXt", std::string("tavrin-settings-old") + '\0' + other) + png.substr(iend),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".png");
        write_bytes(path, c.bytes);
        const ProgramRun render = run_tavrin({"render", "--from", path, "-q", "-o", dir.file("x.png")});
        const ProgramRun info = run_tavrin({"info", path});
        // The reader for finished frames is asked for the same file with its true size, 8x8, so a
        // missing result is not due to the size.
        const bool whole = tavrin::host::complete_png_text(path, tavrin::host::kSettingsKey, 8, 8).has_value();
        if (c.chunks == 1) {
            EXPECT_EQ(render.status, 0) << render.err;
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_TRUE(whole);
            // The cases share x.png; left in place, it would fail the check of a refused case that
            // followed.
            std::filesystem::remove(dir.file("x.png"));
            continue;
        }
        const std::string problem = "'" + path + "' holds more than one tavrin settings chunk (" +
                                    std::to_string(c.chunks) + "), so which settings it carries is unclear";
        EXPECT_EQ(render.status, 2);
        // rfind with position 0 matches only at the start, so this demands that the message begins
        // with the text, not merely contains it.
        EXPECT_EQ(render.err.rfind("tavrin: --from: " + problem, 0), 0u) << render.err;
        EXPECT_NE(render.err.find("render it anew"), std::string::npos) << render.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.png")));
        EXPECT_EQ(info.status, 2);
        EXPECT_EQ(info.err.rfind("tavrin: info: " + problem, 0), 0u) << info.err;
        EXPECT_EQ(info.out, "");
        EXPECT_FALSE(whole);
    }
}

// Runs `command` through the shell; its status and standard output.
std::pair<int, std::string> shell(const std::string& command) {
    // popen captures standard output only. The status is that of the last command in a pipeline,
    // and -1 if the shell could not be started or did not exit normally.
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return {-1, ""};
    std::string out;
    char buffer[4096];
    // Appends by length, since fread may return fewer bytes than the buffer holds and the output
    // may contain zero bytes.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A picture whose settings chunk an editing tool moved after the image
// data, in any form of text chunk, renders again to the same bytes, prints
// the same settings and is kept as a finished frame; also read from a pipe.
TEST(Program, SettingsChunkAfterTheImageDataIsRead) {
    ScratchDir dir;
    // Big enough for several image data chunks, the first not the last.
    expect_renders({"render", "--family", "julia", "--size", "600x400", "--iterations", "200", "-q", "-o",
                    dir.file("a.png")});
    const std::string png = read_file(dir.file("a.png"));
    const auto chunks = chunks_of(png);
    // A picture with a single image data chunk would not show whether a reader gets past all of
    // them to the text behind.
    ASSERT_GE(std::count_if(chunks.begin(), chunks.end(), [](const std::string& c) { return c.compare(4, 4, "IDAT") == 0; }),
              2);
    const ProgramRun info = run_tavrin({"info", dir.file("a.png")});
    ASSERT_EQ(info.status, 0) << info.err;
    // The settings text as the frame reader takes it from the untouched picture; every moved form
    // must yield the same text, compressed or not.
    const auto frame_text = tavrin::host::complete_png_text(dir.file("a.png"), tavrin::host::kSettingsKey, 600, 400);
    ASSERT_TRUE(frame_text.has_value());
    for (const char* type : {"tEXt", "zTXt", "iTXt", "iTXt+z"}) {
        SCOPED_TRACE(type);
        const std::string path = dir.file("moved.png");
        const std::string moved = with_settings_moved(png, type);
        write_bytes(path, moved);
        const auto moved_chunks = chunks_of(moved);
        // The last chunk is IEND, so the moved one is second to last. Only four characters of the
        // type are compared because "iTXt+z" is this test's own name for an iTXt chunk.
        ASSERT_EQ(moved_chunks[moved_chunks.size() - 2].substr(4, 4), std::string(type).substr(0, 4));
        EXPECT_EQ(read_png(path).rgb, read_png(dir.file("a.png")).rgb) << "a valid PNG of the same picture";

        const ProgramRun again = run_tavrin({"render", "--from", path, "-q", "-o", dir.file("again.png")});
        ASSERT_EQ(again.status, 0) << again.err;
        // Equal to the original and not to the moved file: the new picture has its settings back
        // before the image data.
        EXPECT_TRUE(read_file(dir.file("again.png")) == png);
        const ProgramRun moved_info = run_tavrin({"info", path});
        EXPECT_EQ(moved_info.status, 0) << moved_info.err;
        EXPECT_EQ(moved_info.out, info.out);
        EXPECT_EQ(tavrin::host::complete_png_text(path, tavrin::host::kSettingsKey, 600, 400), frame_text);

        // A pipe cannot seek: the image data is read through instead.
        const auto piped = shell("cat '" + path + "' | '" TAVRIN_PROGRAM "' info /dev/stdin");
        EXPECT_EQ(piped.first, 0);
        EXPECT_EQ(piped.second, info.out);
        // Removes the picture written from the file a few lines up; otherwise it could satisfy the
        // comparison after the piped run even if that wrote nothing.
        std::filesystem::remove(dir.file("again.png"));
        const auto piped_render =
            shell("cat '" + path + "' | '" TAVRIN_PROGRAM "' render --from /dev/stdin -q -o '" + dir.file("again.png") + "'");
        EXPECT_EQ(piped_render.first, 0);
        EXPECT_TRUE(read_file(dir.file("again.png")) == png);
    }

    // After the image data a settings chunk meets the checks it meets before
    // it: one that fails its checksum is damaged, one too long is refused
    // before it is read, one cut short is damaged.
    const std::string moved = with_settings_moved(png, "tEXt");
    // Counts back from the end: 12 bytes of IEND, then the whole moved chunk, which gives the
    // position of its length field.
    const size_t moved_at = moved.size() - 12 - chunks_of(moved)[chunks_of(moved).size() - 2].size();
    // The search finds the type, and the length field stands 4 bytes before it.
    const size_t first_text = png.find("tEXttavrin-settings") - 4;
    std::string bad_crc_before = png, bad_crc_after = moved, too_long = moved;
    // Byte 30 of the chunk lies in the settings text, since length, type and key take the first
    // 24. Flipping one bit keeps every length right, so only the checksum can tell.
    bad_crc_before[first_text + 30] ^= 1;
    bad_crc_after[moved_at + 30] ^= 1;
    // Overwrites only the length field; the data behind it stays as it was.
    too_long.replace(moved_at, 4, big_endian(0x7FFFFFFF));
    // The last entry ends 40 bytes into the chunk, 16 of them settings text, so its length field
    // is plausible but the data runs out.
    const std::pair<std::string, std::string> refused[] = {
        {bad_crc_before, "holds a damaged tavrin settings chunk (tEXt: CRC error)"},
        {bad_crc_after, "holds a damaged tavrin settings chunk (tEXt: CRC error)"},
        {too_long, "holds a tavrin settings chunk longer than a settings text may be"},
        {moved.substr(0, moved_at + 40), "holds a damaged tavrin settings chunk"},
    };
    for (const auto& [bytes, message] : refused) {
        SCOPED_TRACE(message);
        write_bytes(dir.file("damaged.png"), bytes);
        const ProgramRun run = run_tavrin({"info", dir.file("damaged.png")});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("tavrin: info: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // A damaged chunk must not lead to partial settings on standard output beside the error.
        EXPECT_EQ(run.out, "");
    }
}

// `png` with its settings chunk replaced by `settings`, and `before` put
// just before its image data.
std::string with_chunks(const std::string& png, const std::string& settings, const std::string& before = "") {
    const std::string key = std::string(tavrin::host::kSettingsKey) + '\0';
    std::string out = png.substr(0, 8);
    bool placed = false;
    for (const std::string& chunk : chunks_of(png)) {
        if (chunk.compare(4, 4 + key.size(), "tEXt" + key) == 0) {
            out += settings;
            continue;
        }
        // Image data may be split over several IDAT chunks that must follow one another directly,
        // so `before` goes in front of the first one only.
        if (chunk.compare(4, 4, "IDAT") == 0 && !placed) {
            out += before;
            placed = true;
        }
        out += chunk;
    }
    return out;
}

// Produces a zlib stream, the form that zTXt and compressed iTXt chunks hold, at the highest level
// so that long runs of blanks become very small.
std::string deflated(const std::string& text) {
    std::string packed(compressBound(text.size()), '\0');
    uLongf size = packed.size();
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                        text.size(), 9),
              Z_OK);
    packed.resize(size);
    return packed;
}

// A settings chunk is read among any number of other chunks, and one that
// is damaged or too long is refused as such, wherever it stands.
TEST(Program, PngSettingsAreReadAmongOtherChunksAndRefusedForWhatIsWrong) {
    ScratchDir dir;
    expect_renders({"render", "--size", "8x8", "-q", "-o", dir.file("a.png")});
    const std::string png = read_file(dir.file("a.png"));
    const std::string key = std::string(tavrin::host::kSettingsKey) + '\0';
    std::string settings;
    // Keeps the chunk whole, with length and checksum, so that it can be put back unchanged
    // between others.
    for (const std::string& chunk : chunks_of(png))
        if (chunk.compare(4, 4 + key.size(), "tEXt" + key) == 0) settings = chunk;
    ASSERT_FALSE(settings.empty());
    const std::string json = settings.substr(8 + key.size(), settings.size() - 12 - key.size());
    // Over 1 MiB once inflated, a few KiB as it stands.
    const std::string huge = json + std::string(2 << 20, ' ');
    const std::string packed = deflated(json);
    // A copy without any settings, so the case that adds a chunk after the image data has exactly
    // one.
    const std::string without = with_chunks(png, "");
    std::string comments, spread;
    for (int i = 0; i < 100; ++i) comments += png_chunk("tEXt", "Comment" + std::string(1, '\0') + std::to_string(i));
    // Alternates two chunk types with 7 bytes of data each, 19 bytes a chunk and 380000 in all.
    // None of them carries the settings key, so a reader has to step over every one.
    for (int i = 0; i < 20000; ++i) spread += png_chunk(i % 2 ? "zTXt" : "tIME", std::string(7, static_cast<char>(i)));
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;  // after "'PATH' ", or null where it renders
    };
    // The damaged forms are of two kinds. In the cut and the unreadable stream the checksum is
    // right and inflating fails; in the last case the text is readable but one byte no longer fits
    // its checksum.
    const Case cases[] = {
        {"many_text_chunks_before_the_image", with_chunks(png, settings, comments), nullptr},
        {"twenty_thousand_chunks_around_it", with_chunks(png, spread + settings + spread, spread), nullptr},
        {"too_long_once_inflated", with_chunks(png, png_chunk("zTXt", key + '\0' + deflated(huge))),
         "holds a tavrin settings chunk longer than a settings text may be (1 MiB, inflated)"},
        {"too_long_once_inflated_after_the_image",
         std::string(without).insert(without.size() - 12,
                                     png_chunk("iTXt", key + '\1' + '\0' + '\0' + '\0' + deflated(huge))),
         "holds a tavrin settings chunk longer than a settings text may be (1 MiB, inflated)"},
        {"compressed_text_cut_short",
         with_chunks(png, png_chunk("zTXt", key + '\0' + packed.substr(0, packed.size() / 2))),
         "holds a damaged tavrin settings chunk (zTXt: "},
        {"compressed_text_that_is_no_stream", with_chunks(png, png_chunk("zTXt", key + '\0' + std::string(20, '\xff'))),
         "holds a damaged tavrin settings chunk (zTXt: "},
        {"checksum_fails", with_chunks(png, settings.substr(0, 30) + '?' + settings.substr(31)),
         "holds a damaged tavrin settings chunk (tEXt: CRC error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("b.png");
        write_bytes(path, c.bytes);
        const ProgramRun info = run_tavrin({"info", path});
        const ProgramRun render = run_tavrin({"render", "--from", path, "-q", "-o", dir.file("c.png")});
        if (c.problem == nullptr) {
            EXPECT_EQ(info.status, 0) << info.err;
            EXPECT_EQ(render.status, 0) << render.err;
            // The extra chunks do not reach the new picture, which equals the one rendered before
            // any were added.
            EXPECT_TRUE(read_file(dir.file("c.png")) == png);
            std::filesystem::remove(dir.file("c.png"));
            continue;
        }
        EXPECT_EQ(info.status, 2);
        // Checks from the first character, so the message has to name the command, the file and
        // the problem in this order; the render below must state the same problem under its own
        // flag.
        EXPECT_EQ(info.err.rfind("tavrin: info: '" + path + "' " + c.problem, 0), 0u) << info.err;
        EXPECT_EQ(render.status, 2);
        EXPECT_EQ(render.err.rfind("tavrin: --from: '" + path + "' " + c.problem, 0), 0u) << render.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("c.png")));
    }
}

TEST(Program, ZoomMagnifiesTheViewInForce) {
    // After --from or --preset, --zoom 4 is four times closer than that
    // view, whatever the family's own view.
    ScratchDir dir;
    expect_renders({"render", "--center", "-0.5,0.25", "--view-width", "2", "--size", "40x30", "-q", "-o",
                    dir.file("a.png")});
    // Pairs of flags that must show the same view. A width of 2 at zoom 4 is 0.5. The airplane
    // preset is expected to be 0.04 wide: zoom 4 gives 0.01, and zoom 2 gives 0.02 even after the
    // centre has been changed.
    const std::pair<Args, Args> same[] = {
        {{"--from", dir.file("a.png"), "--zoom", "4"}, {"--center", "-0.5,0.25", "--view-width", "0.5"}},
        {{"--preset", "airplane", "--zoom", "4"}, {"--preset", "airplane", "--view-width", "0.01"}},
        {{"--preset", "airplane", "--center", "-1.75,0.001", "--zoom", "2"},
         {"--preset", "airplane", "--center", "-1.75,0.001", "--view-width", "0.02"}},
    };
    for (const auto& [zoomed, direct] : same) {
        expect_renders(with(with({"render", "--size", "40x30", "-q", "-o", dir.file("z.png")}, zoomed), {}));
        expect_renders(with({"render", "--size", "40x30", "-q", "-o", dir.file("d.png")}, direct));
        // Compares pixels and not files. The value after the first flag, zoomed[1], tells which
        // pair failed.
        EXPECT_TRUE(read_png(dir.file("z.png")).rgb == read_png(dir.file("d.png")).rgb) << zoomed[1];
    }
}

TEST(Program, HelpStatesTheLimits) {
    const ProgramRun run = run_tavrin({"render", "--help"});
    EXPECT_EQ(run.status, 0);
    // Parts of sentences, so the help may be worded anew around them as long as the limits
    // themselves stay in it.
    for (const char* limit : {"1 to 100000 pixels", "--iterations 1 to 32767", "32767x32767",
                              "deepest zoom at that centre and size", "only the real part of its exponent"})
        EXPECT_NE(run.out.find(limit), std::string::npos) << limit;
}

}  // namespace
