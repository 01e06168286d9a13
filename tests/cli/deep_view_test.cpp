// The deepest view the program accepts, rendered: its tiles meet without a
// seam and no column or row repeats; a little deeper is refused with the
// limit as a number. The same measures find the seams of a view beyond the
// limit, rendered by calling the module directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "direct_render.h"
#include "png_image.h"
#include "program_runner.h"
#include "tavrin.h"

namespace {

using Args = std::vector<std::string>;

const char* const kCentre = "-0.743643887037151,0.13182590420533";
constexpr double kCx = -0.743643887037151, kCy = 0.13182590420533;
constexpr int kWidth = 1024, kHeight = 768;
// The spiral needs many steps this deep.
// On the module: past its limit the deep engine would take over.
const Args kLook{"--size", "1024x768", "--iterations", "2500", "--engine", "double", "-q"};

std::vector<unsigned char> column(const RgbImage& p, int k) {
    std::vector<unsigned char> c;
    for (int y = 0; y < p.height; ++y)
        c.insert(c.end(), &p.rgb[(static_cast<size_t>(y) * p.width + k) * 3],
                 &p.rgb[(static_cast<size_t>(y) * p.width + k) * 3 + 3]);
    return c;
}

std::vector<unsigned char> row(const RgbImage& p, int r) {
    const auto* first = &p.rgb[static_cast<size_t>(r) * p.width * 3];
    return {first, first + static_cast<size_t>(p.width) * 3};
}

size_t differing(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 3) n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return n;
}

template <typename Line>
size_t distinct_lines(const RgbImage& p, int count, Line line) {
    std::set<std::string> distinct;
    for (int k = 0; k < count; ++k) {
        const auto bytes = line(p, k);
        distinct.emplace(bytes.begin(), bytes.end());
    }
    return distinct.size();
}

// The first line (column or row) of `tiled` that is no nearer the line at
// its own place in `reference` (each pixel placed from the view's edge in
// one step) than the reference's line beside it, or -1: a tile edge that
// jumps or stalls shows up as a line nearer a neighbour's place.
template <typename Line>
int first_misplaced(const RgbImage& tiled, const RgbImage& reference, int count, Line line) {
    for (int k = 0; k < count; ++k) {
        const auto own = line(tiled, k);
        const size_t here = differing(own, line(reference, k));
        for (int j : {k - 1, k + 1})
            if (j >= 0 && j < count && differing(own, line(reference, j)) <= here) return k;
    }
    return -1;
}

template <typename Line>
std::string misplaced_lines(const RgbImage& tiled, const RgbImage& reference, int count, Line line,
                            const char* name) {
    const size_t distinct = distinct_lines(tiled, count, line);
    if (static_cast<int>(distinct) != count)
        return std::to_string(distinct) + " distinct " + name + "s of " + std::to_string(count);
    const int k = first_misplaced(tiled, reference, count, line);
    return k < 0 ? "" : std::string(name) + " " + std::to_string(k) + " is nearer a neighbour's place";
}

std::string seams(const RgbImage& tiled, const RgbImage& reference) {
    const std::string across = misplaced_lines(tiled, reference, tiled.width, column, "column");
    return across.empty() ? misplaced_lines(tiled, reference, tiled.height, row, "row") : across;
}

// The number after "the deepest zoom at ... is ", or 0.
double deepest_zoom_in(const std::string& message) {
    const size_t at = message.find("the deepest zoom at ");
    const size_t is = at == std::string::npos ? at : message.find(" is ", at);
    return is == std::string::npos ? 0.0 : std::strtod(message.c_str() + is + 4, nullptr);
}

std::string number(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

TEST(DeepView, DeepestAcceptedViewHasNoSeams) {
    ScratchDir dir;
    const ProgramRun refused =
        run_tavrin(with({"render", "-o", dir.file("deep.png"), "--center", kCentre, "--zoom", "2e13"}, kLook));
    ASSERT_EQ(refused.status, 2);
    const double zoom = deepest_zoom_in(refused.err);
    ASSERT_GT(zoom, 1e11) << refused.err;
    EXPECT_TRUE(dir.entries().empty());

    const Args deepest = with({"render", "--center", kCentre, "--zoom", number(zoom)}, kLook);
    const ProgramRun tiled = run_tavrin(with(deepest, {"--tile", "64", "-o", dir.file("tiled.png")}));
    ASSERT_EQ(tiled.status, 0) << tiled.err;
    const ProgramRun exact = run_tavrin(with(deepest, {"--tile", "1", "-o", dir.file("exact.png")}));
    ASSERT_EQ(exact.status, 0) << exact.err;
    EXPECT_EQ(seams(read_png(dir.file("tiled.png")), read_png(dir.file("exact.png"))), "");

    const ProgramRun deeper =
        run_tavrin(with({"render", "--center", kCentre, "--zoom", number(zoom * 1.01), "-o", dir.file("x.png")},
                        kLook));
    EXPECT_EQ(deeper.status, 2);
    EXPECT_EQ(deepest_zoom_in(deeper.err), zoom) << deeper.err;
}

// After a preset --zoom counts from the preset's view, and so does the
// deepest zoom the message names: typed back, it is accepted.
TEST(DeepView, DeepestZoomCountsFromTheViewZoomDivides) {
    ScratchDir dir;
    const Args preset{"render", "--preset", "deep-spiral", "--size", "256x192", "--iterations", "50",
                      "--engine", "double", "-q", "-o", dir.file("p.png")};
    const ProgramRun refused = run_tavrin(with(preset, {"--zoom", "1e9"}));
    ASSERT_EQ(refused.status, 2);
    const double zoom = deepest_zoom_in(refused.err);
    // The preset's view is 6e-8 wide; the family's 3.5.
    EXPECT_GT(zoom, 10.0) << refused.err;
    EXPECT_LT(zoom, 1e6) << refused.err;
    const ProgramRun accepted = run_tavrin(with(preset, {"--zoom", number(zoom)}));
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(run_tavrin(with(preset, {"--zoom", number(zoom * 1.01)})).status, 2);
}

// Beyond the limit the measures above do find the tear, so passing them
// means something: a band of one tile's height across a view 40 times
// deeper than the limit, rendered directly.
TEST(DeepView, MeasuresFindTheSeamsBeyondTheLimit) {
    render_params base{};
    base.power = 2;
    base.max_iter = 6000;
    base.color_period = 6000;
    const double width = 3.5 / 2e13, band = width * 64 / kWidth;
    const DirectView view{kCx - width / 2, kCy - band / 2, kCx + width / 2, kCy + band / 2};
    const RgbImage tiled = render_directly(base, view, kWidth, 64, 64);
    const RgbImage exact = render_directly(base, view, kWidth, 64, 1);
    EXPECT_EQ(distinct_lines(exact, kWidth, column), static_cast<size_t>(kWidth));
    EXPECT_LT(distinct_lines(tiled, kWidth, column), static_cast<size_t>(kWidth));
    EXPECT_GE(first_misplaced(tiled, exact, kWidth, column), 0);
}

}  // namespace
