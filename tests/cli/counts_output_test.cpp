// tavrin render --counts and --escape-values: NumPy files of the numbers
// behind the picture, row 0 at the top, whose counts give the picture's
// bytes through the wheel, written safely, the same on every thread count.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "deep/deep_engine.h"
#include "deep/deep_tiles.h"
#include "kernels/block_view.h"
#include "kernels/colour_wheel.h"
#include "png_image.h"
#include "program_runner.h"
#include "scratch_dir.h"
#include "settings/settings_source.h"
#include "tavrin.h"

namespace {


// An unopenable file reads as an empty string, exactly like an empty one, so the text alone does
// not tell the two apart; the tests also look at the run's status.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A .npy file's dictionary and its little-endian 32-bit words.
struct Npy {
    // The header text between the ten fixed bytes and the data, with its padding; the tests search
    // it for parts instead of parsing it.
    std::string dict;
    std::vector<uint32_t> words;
};

// Walks the layout in order: eight bytes of magic and version, two bytes of header length, the
// header, then the data. The checks are EXPECT and not ASSERT because a function that returns a
// value cannot hold an ASSERT.
Npy read_npy(const std::string& path) {
    const std::string bytes = read_all(path);
    Npy out;
    EXPECT_GE(bytes.size(), 10u);
    // Without this return a short file would be indexed past its end at bytes 8 and 9 below.
    if (bytes.size() < 10) return out;
    // The explicit length 8 keeps the version's closing zero byte, which would otherwise end the C
    // string one byte early.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    // Low byte first. The casts matter where char is signed: a byte above 127 would turn negative
    // and spoil the sum. Bytes 0x76 0x00 give 118, and 10 + 118 = 128 passes the multiple-of-64
    // check.
    const size_t length = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    EXPECT_EQ((10 + length) % 64, 0u);
    out.dict = bytes.substr(10, length);
    // One to three leftover bytes at the end are dropped, so callers learn about a cut file from
    // the number of words.
    for (size_t at = 10 + length; at + 4 <= bytes.size(); at += 4) {
        uint32_t w = 0;
        // Built byte by byte, so the result does not depend on the machine's byte order: 2C 01 00
        // 00 gives 0x12C, which is 300.
        for (int b = 0; b < 4; ++b) w |= uint32_t{static_cast<unsigned char>(bytes[at + b])} << (8 * b);
        out.words.push_back(w);
    }
    return out;
}

// Neither side is a multiple of the tile: 37 is 16 + 16 + 5 and 23 is 16 + 7, so the right and
// bottom tiles are partial. The unequal sides also expose a swapped shape or a wrong row length.
const std::vector<std::string> kPicture{"render", "--family", "julia", "--c", "-0.8,0.156", "--size", "37x23",
                                        "--tile", "16", "--iterations", "300", "--period", "40", "-q"};

// Takes the first list by value, so a shared list such as kPicture stays as it was; the additions
// come last on the command line.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

TEST(CountsOutput, TheWheelOverTheCountsIsThePicture) {
    ScratchDir dir;
    const ProgramRun run = run_tavrin(with(kPicture, {"-o", dir.file("p.png"), "--counts", dir.file("n.npy"),
                                                      "--escape-values", dir.file("e.npy")}));
    ASSERT_EQ(run.status, 0) << run.err;
    const Npy counts = read_npy(dir.file("n.npy"));
    const Npy escape = read_npy(dir.file("e.npy"));
    // NumPy's shape is rows first, so a picture of 37x23 must be recorded as (23, 37).
    EXPECT_NE(counts.dict.find("'descr': '<u4', 'fortran_order': False, 'shape': (23, 37)"), std::string::npos)
        << counts.dict;
    EXPECT_NE(escape.dict.find("'descr': '<f4', 'fortran_order': False, 'shape': (23, 37)"), std::string::npos)
        << escape.dict;
    ASSERT_EQ(counts.words.size(), 23u * 37u);
    ASSERT_EQ(escape.words.size(), 23u * 37u);

    // The picture's colours from the counts, as the renderer's tiles get
    // them (black where the wheel writes nothing).
    render_params b{};
    // A stride equal to the width makes plane index y * 37 + x, the same order as the words of the
    // file. One index i then serves counts, planes and picture alike.
    b.max_iter = 300, b.color_period = 40, b.width = 37, b.height = 23, b.stride = 37;
    std::vector<unsigned char> planes(3 * 37 * 23, 0);
    // Three planes of 851 bytes in one buffer, starting at 0, 851 and 1702; the view made next
    // points into it, so the vector must not be resized.
    b.red = planes.data(), b.green = b.red + 37 * 23, b.blue = b.green + 37 * 23;
    const tavrin::BlockView v = tavrin::view_of(&b);
    for (size_t i = 0; i < counts.words.size(); ++i) tavrin::colour_pixel(v, static_cast<ptrdiff_t>(i), counts.words[i]);
    const RgbImage png = read_png(dir.file("p.png"));
    ASSERT_EQ(png.rgb.size(), 3u * 37 * 23);
    for (size_t i = 0; i < counts.words.size(); ++i) {
        ASSERT_EQ(png.rgb[3 * i], b.red[i]) << "pixel " << i;
        ASSERT_EQ(png.rgb[3 * i + 1], b.green[i]) << "pixel " << i;
        ASSERT_EQ(png.rgb[3 * i + 2], b.blue[i]) << "pixel " << i;
    }
    int inside = 0;
    for (size_t i = 0; i < counts.words.size(); ++i) {
        float e;
        // Copies the bit pattern; a cast of the pointer would break the aliasing rules.
        std::memcpy(&e, &escape.words[i], sizeof e);
        const auto n = static_cast<float>(counts.words[i]);
        // 300 is the iteration limit given in kPicture. A pixel that reached it has no fraction,
        // so its escape value must be the count itself; the others may differ from the count
        // within the bounds below.
        if (counts.words[i] >= 300) {
            EXPECT_EQ(e, n);
            ++inside;
        } else {
            EXPECT_GE(e, n - 1.0f);
            EXPECT_LE(e, n + 33.0f);
        }
    }
    // Shows that the exact branch above ran at least once; a view with no such pixel would leave
    // it untested.
    EXPECT_GT(inside, 0);
}

TEST(CountsOutput, SameFilesOnEveryThreadCount) {
    ScratchDir dir;
    for (const char* threads : {"1", "5"}) {
        const std::string t = threads;
        const ProgramRun run = run_tavrin(with(kPicture, {"--threads", t, "-o", dir.file("p" + t + ".png"), "--counts",
                                                          dir.file("n" + t + ".npy"), "--escape-values",
                                                          dir.file("e" + t + ".npy")}));
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary files.
    EXPECT_TRUE(read_all(dir.file("n1.npy")) == read_all(dir.file("n5.npy")));
    EXPECT_TRUE(read_all(dir.file("e1.npy")) == read_all(dir.file("e5.npy")));
    EXPECT_TRUE(read_all(dir.file("e1.npy")) == read_all(dir.file("e5.npy")));
}

// Refusals say what is wrong, and an existing file survives a failed run.
TEST(CountsOutput, RefusalsAndFailedRunsKeepTheOldFile) {
    ScratchDir dir;
    {
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the program starts.
        std::ofstream(dir.file("old.npy")) << "old";
    }
    const struct {
        std::vector<std::string> extra;
        const char* says;
    } kCases[] = {
        {{"--supersample", "2", "-o", dir.file("a.png"), "--counts", dir.file("old.npy")}, "--supersample 1"},
        {{"-o", dir.file("a.png"), "--counts", dir.file("a.png")}, "the picture's own file"},
        {{"-o", dir.file("a.png"), "--counts", dir.file("x.npy"), "--escape-values", dir.file("x.npy")},
         "the --counts file"},
        {{"-o", dir.file("a.png"), "--counts", ""}, "the name is empty"},
        // The picture cannot be written: nothing is, the old file stays.
        {{"-o", dir.file("no/such/dir/a.png"), "--counts", dir.file("old.npy")}, "cannot write"},
    };
    for (const auto& c : kCases) {
        const ProgramRun run = run_tavrin(with(kPicture, c.extra));
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // Checked after every case, also where old.npy is not among the flags, so the case that
        // damages it is the one reported.
        EXPECT_EQ(read_all(dir.file("old.npy")), "old");
    }
    EXPECT_FALSE(std::ifstream(dir.file("a.png")).good());
    EXPECT_FALSE(std::ifstream(dir.file("x.npy")).good());
}

// A deep view's counts and escape values are the deep engine's, the same
// on every thread count and tile.
TEST(CountsOutput, DeepViewGivesTheDeepEnginesCountsAndEscapeValues) {
    ScratchDir dir;
    // Strictly flag and value in turn: the loop further down walks this list in twos to build the
    // same settings without the program. A flag without a value, such as -q, has to stay in the
    // call instead.
    const std::vector<std::string> view{"--center",
                                        "1.52750311864353461078974640244491533756,-0.0759121783522878670718141948263480463",
                                        "--zoom", "1e30", "--family", "julia", "--c", "-0.8,0.156", "--size", "37x23",
                                        "--iterations", "500"};
    for (const auto& [threads, tile] : {std::pair{"1", "64"}, std::pair{"5", "7"}}) {
        const ProgramRun run = run_tavrin(with({"render", "-q", "-o", dir.file(std::string("p") + threads + ".png"),
                                                "--counts", dir.file(std::string("n") + threads + ".npy"),
                                                "--escape-values", dir.file(std::string("e") + threads + ".npy"),
                                                "--threads", threads, "--tile", tile},
                                               view));
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_TRUE(read_all(dir.file("n1.npy")) == read_all(dir.file("n5.npy")));
    EXPECT_TRUE(read_all(dir.file("e1.npy")) == read_all(dir.file("e5.npy")));
    std::vector<tavrin::host::SettingText> values;
    // Drops the two dashes, so "--zoom", "1e30" becomes the setting "zoom" with the text "1e30".
    for (size_t i = 0; i + 1 < view.size(); i += 2) values.push_back({view[i].substr(2), view[i + 1]});
    const tavrin::host::RenderSettings s =
        tavrin::host::resolve_settings(tavrin::host::SettingsSource{tavrin::host::kCommandLine, values});
    // The comparison below needs a view that resolves to the deep engine.
    ASSERT_TRUE(s.deep);
    const auto reference = tavrin::deep::make_reference(tavrin::host::deep_picture(s));
    std::vector<uint32_t> counts(static_cast<size_t>(s.width) * s.height);
    std::vector<float> escape(counts.size());
    tavrin::deep::render_picture(*reference, 1, 64, counts.data(), nullptr, escape.data());
    EXPECT_EQ(read_npy(dir.file("n1.npy")).words, counts);
    const Npy e = read_npy(dir.file("e1.npy"));
    EXPECT_NE(e.dict.find("'descr': '<f4'"), std::string::npos) << e.dict;
    std::vector<uint32_t> bits(escape.size());
    // Compared as bits, which is stricter than comparing floats: 0.0 and -0.0 are equal as floats
    // but differ here.
    std::memcpy(bits.data(), escape.data(), escape.size() * sizeof(float));
    EXPECT_EQ(e.words, bits);
}

}  // namespace
