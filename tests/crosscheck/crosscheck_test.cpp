// The module against an independent model of it (reference_model.h), byte
// for byte: every plane byte, guards and row gaps included, and the bits of
// mean_iter, over seeded random requests of every family, selectors outside
// their tables, views on each set's boundary with long orbits, and random
// formula texts, well formed and malformed, in both modes.
//
// TAVRIN_CROSSCHECK_SCALE (compile definition) scales the number of cases
// for slow targets; the environment variable of the same name multiplies
// it again, TAVRIN_CROSSCHECK_SEED picks other requests and
// TAVRIN_CROSSCHECK_ISA (scalar, sse2, avx2, avx512) another instruction
// set for the module's lanes, for soak runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "reference_model.h"
#include "kernels/simd/dispatch.h"
#include "tavrin.h"

#ifndef TAVRIN_CROSSCHECK_SCALE
// Taken when the build sets no scale of its own.
#define TAVRIN_CROSSCHECK_SCALE 1.0
#endif

namespace {

using tavrin::testing::BlockFixture;
namespace reference = tavrin::reference;

// The product is cut to a whole number but never falls below 1, so each test compares something:
// 120 cases at scale 0.5 and an environment value of 0.01 give 0.6, hence 1. Text that atof cannot
// read counts as 0 and also gives 1.
int cases(int full) {
    double scale = TAVRIN_CROSSCHECK_SCALE;
    if (const char* env = std::getenv("TAVRIN_CROSSCHECK_SCALE")) scale *= std::atof(env);
    const int n = static_cast<int>(full * scale);
    return n < 1 ? 1 : n;
}

// The Latin-1 superscripts two and three, written \xB2 and \xB3 in the string literals below. They
// lie above 127, so they are cast when appended to a string of char.
constexpr unsigned char kSquare = 178;
constexpr unsigned char kCube = 179;

// ---------------------------------------------------------------------------
// Random numbers from the raw engine only, so every library draws the same.

class Rng {
public:
    // TAVRIN_CROSSCHECK_SEED in the environment moves every test to other
    // requests, for soak runs.
    explicit Rng(uint64_t seed) : engine_(seed + extra_seed()) {}
    uint64_t next() { return engine_(); }
    // n must be positive, as the remainder by 0 is undefined. The slight preference for low
    // results does not matter at the small n used here.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    // Both ends can come up: between(1, 3) is 1 + below(3).
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
    // The top 53 bits fill a double's precision exactly, so the result is a multiple of 2^-53 from
    // 0 up to, but not including, 1, with no rounding that could differ between platforms.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double in(double lo, double hi) { return lo + (hi - lo) * unit(); }
    template <std::size_t N>
    char one_of(const char (&chars)[N]) {
        // N counts the literal's closing NUL, which N - 1 leaves out: "zc" has N = 3 and gives z
        // or c.
        return chars[below(static_cast<int>(N - 1))];
    }
    template <class T>
    T pick(std::initializer_list<T> items) {
        // An item listed more than once is drawn more often, and the list must not be empty.
        return items.begin()[below(static_cast<int>(items.size()))];
    }

private:
    // Base 0 lets the variable be decimal or, with 0x in front, hexadecimal. The value is added to
    // each test's own seed, so the tests still differ from one another; text that is not a number
    // adds 0.
    static uint64_t extra_seed() {
        const char* env = std::getenv("TAVRIN_CROSSCHECK_SEED");
        return env ? std::strtoull(env, nullptr, 0) : 0;
    }
    // The standard fixes this engine's output for a given seed, which it does not do for the
    // distributions in <random>. A failing request can therefore be drawn again elsewhere, as long
    // as the order of the draws stays the same.
    std::mt19937_64 engine_;
};

// ---------------------------------------------------------------------------
// One request, rendered by both, compared.

struct Request {
    // The plane pointers stay null in a request; copy_inputs leaves each fixture its own planes.
    render_params block{};
    uint8_t fill = 0xA5;
};

// Reads at most `room` bytes, because a formula field can be full to its last byte without a NUL.
// That case is marked in the output, and bytes outside plain ASCII, quotes and backslashes appear
// in hexadecimal, so 178 shows as \xB2.
std::string printable(const char* text, std::size_t room) {
    std::string out = "\"";
    for (std::size_t i = 0; i < room && text[i] != '\0'; ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch >= 32 && ch < 127 && ch != '"' && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", ch);
            out += esc;
        }
        if (i + 1 == room) out += "...(no NUL)";
    }
    return out + "\"";
}

// The view and the constant are printed twice: %a gives the exact bits, from which the request can
// be rebuilt, and %.17g a form that is easier to read.
std::string describe(const Request& q) {
    const render_params& b = q.block;
    char text[600];
    std::snprintf(text, sizeof text,
                  "type %d mode %d power %d max_iter %d size %dx%d stride %d period %d shifts %d/%d fill %d\n"
                  "  view x [%a, %a] y [%a, %a] c (%a, %a)\n"
                  "  view x [%.17g, %.17g] y [%.17g, %.17g] c (%.17g, %.17g)",
                  b.fractal_type, b.formula_mode, b.power, b.max_iter, b.width, b.height, b.stride,
                  b.color_period, b.shift_even, b.shift_odd, q.fill, b.x_min, b.x_max, b.y_min, b.y_max,
                  b.c_re, b.c_im, b.x_min, b.x_max, b.y_min, b.y_max, b.c_re, b.c_im);
    std::string out = text;
    // Other families carry a formula text too, but as rubbish, so it is shown for type 6 alone.
    if (b.fractal_type == 6) {
        out += "\n  formula " + printable(b.formula_text, sizeof b.formula_text);
        if (auto prepared = reference::prepare(b.formula_text)) out += " prepared " + printable(prepared->c_str(), 80);
        else out += " (refused)";
    }
    return out;
}

// The assignment copies the pointers as well, so the target's own are put back afterwards. Without
// that both renders would be left with the request's null planes.
void copy_inputs(const render_params& from, render_params& to) {
    unsigned char* red = to.red;
    unsigned char* green = to.green;
    unsigned char* blue = to.blue;
    to = from;
    to.red = red;
    to.green = green;
    to.blue = blue;
}

bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// `differing` goes on counting after check has stopped reporting, so the final expectation of each
// test gives the full number.
struct Tally {
    int compared = 0;
    int differing = 0;
};

// Renders `q` with iTavrin0 and with the model; any difference fails.
::testing::AssertionResult same_render(Request q) {
    q.block.mean_iter = -12345.5;  // kept when nothing renders
    const render_params& b = q.block;
    // Both fixtures get the same shape and the same fill. A byte that neither side writes
    // therefore stays equal, and a stray write by one side shows as a difference.
    BlockFixture module(b.width, b.height, b.stride, q.fill);
    BlockFixture model(b.width, b.height, b.stride, q.fill);
    copy_inputs(q.block, module.block());
    copy_inputs(q.block, model.block());

    // Taken after copy_inputs, so it holds the module's own plane pointers and a changed pointer
    // is noticed too.
    const render_params before = module.block();
    iTavrin0(&module.block());
    reference::render(model.block());

    render_params after = module.block();
    // mean_iter is the one field a render may change, so its old value goes back before the whole
    // block is compared. memcmp is needed because a NaN in the view would not equal itself under
    // ==.
    after.mean_iter = before.mean_iter;
    if (std::memcmp(&before, &after, sizeof before) != 0)
        return ::testing::AssertionFailure() << "the module changed a field other than mean_iter\n" << describe(q);

    if (!same_bits(module.block().mean_iter, model.block().mean_iter))
        return ::testing::AssertionFailure() << "mean_iter " << module.block().mean_iter << " (module) vs "
                                             << model.block().mean_iter << " (model)\n"
                                             << describe(q);
    const std::vector<uint8_t> got = module.bytes();
    const std::vector<uint8_t> want = model.bytes();
    if (got != want) {
        // The vectors have equal length, as the fixtures have the same shape, and they are known
        // to differ, so the search stops inside them.
        std::size_t first = 0;
        while (got[first] == want[first]) ++first;
        // The three planes lie one after the other in equal parts: with 100 bytes to a plane,
        // index 250 is plane 2, byte 50.
        const std::size_t plane = got.size() / 3;
        return ::testing::AssertionFailure()
               << "plane " << first / plane << " byte " << first % plane << " (guards included): "
               << int(got[first]) << " (module) vs " << int(want[first]) << " (model)\n"
               << describe(q);
    }
    return ::testing::AssertionSuccess();
}

// Compares and keeps going, but stops reporting after a few failures.
void check(const Request& q, Tally& tally) {
    ++tally.compared;
    const auto result = same_render(q);
    if (!result) {
        ++tally.differing;
        // Only the first five messages are printed. The test still fails on later ones through its
        // check of `differing` at the end.
        if (tally.differing <= 5) ADD_FAILURE() << result.message();
    }
}

// ---------------------------------------------------------------------------
// Generators of the fields every family shares.

void random_sizes(Rng& rng, render_params& b, int max_side = 13) {
    // One side in twenty is zero or negative, a block with nothing to render. With max_side 13 the
    // other heights run up to 13 * 2 / 3 + 1 = 9.
    b.width = static_cast<int16_t>(rng.chance(5) ? rng.pick({0, -1, -7, -32768}) : rng.between(1, max_side));
    b.height = static_cast<int16_t>(rng.chance(5) ? rng.pick({0, -1, -5, -32768}) : rng.between(1, max_side * 2 / 3 + 1));
    if (rng.chance(4)) {  // long rows
        b.width = static_cast<int16_t>(rng.between(14, 300));
        b.height = static_cast<int16_t>(rng.between(1, 3));
    }
    // A width that is not positive would leave the stride choices below without a usable range, so
    // 3 stands in for it.
    const int w = b.width > 0 ? b.width : 3;
    // The planes grow with stride times height, so at most three rows are used here. The return
    // keeps the usual strides below from replacing the extreme one.
    if (rng.chance(2)) {  // rows far apart
        b.height = static_cast<int16_t>(rng.between(1, 3));
        b.stride = static_cast<int16_t>(rng.pick({32767, -32768, 20000, -20001}));
        return;
    }
    switch (rng.below(6)) {
        case 0: b.stride = static_cast<int16_t>(w); break;
        case 1: b.stride = static_cast<int16_t>(w + rng.between(1, 6)); break;      // gaps between rows
        case 2: b.stride = static_cast<int16_t>(-w); break;                          // row 0 last in memory
        case 3: b.stride = static_cast<int16_t>(-w - rng.between(1, 6)); break;
        // Below the width, the end of one row shares bytes with the next, and at 0 all rows share
        // the same bytes. The result then depends on the order in which pixels are written, which
        // the module must share with the model.
        case 4: b.stride = static_cast<int16_t>(rng.between(0, w)); break;           // rows overlap
        default: b.stride = static_cast<int16_t>(-rng.between(0, w)); break;
    }
}

void random_colours(Rng& rng, render_params& b) {
    auto shift = [&]() -> int16_t {
        // Two shifts in five are 0. Of the rest, most lie a little below and above the six colour
        // sectors, and the others are far outside, up to the ends of int16_t.
        if (rng.chance(40)) return 0;
        return static_cast<int16_t>(rng.chance(70) ? rng.between(-3, 13)
                                                   : rng.pick({-32768, -100, 14, 100, 32767}));
    };
    b.shift_even = shift();
    b.shift_odd = shift();
    // The second chance applies to the 94 percent the first leaves, so about 6 percent of periods
    // are zero or negative, 9 percent are picked extremes and 85 percent lie in 1 to 64.
    if (rng.chance(6)) b.color_period = static_cast<int16_t>(rng.pick({0, -1, -6, -32768}));
    else if (rng.chance(10)) b.color_period = static_cast<int16_t>(rng.pick({1, 2, 3, 6, 5000, 32767}));
    else b.color_period = static_cast<int16_t>(rng.between(1, 64));
}

int16_t random_max_iter(Rng& rng) {
    // Out of twenty draws, one is a bound of 0 to 3, one is negative, four are long runs and the
    // other fourteen stay at 100 or less, which keeps the average request quick.
    switch (rng.below(20)) {
        case 0: return static_cast<int16_t>(rng.pick({0, 1, 2, 3}));
        case 1: return static_cast<int16_t>(rng.pick({-1, -50, -32768}));
        case 2: case 3: case 4: case 5: return static_cast<int16_t>(rng.between(100, 600));
        default: return static_cast<int16_t>(rng.between(4, 100));
    }
}

void random_view(Rng& rng, render_params& b) {
    const double reach = rng.chance(60) ? 1.6 : 2.2;
    const double cx = rng.in(-reach, reach);
    const double cy = rng.in(-reach, reach);
    // The exponent is drawn evenly, so small views come up as often as large ones: half widths run
    // from 0.0001 to about 3.16, with equal weight for each factor of ten.
    const double size = std::pow(10.0, rng.in(-4.0, 0.5));
    b.x_min = cx - size;
    b.x_max = cx + size;
    // The lower and upper halves are drawn apart, so the view need not be centred on cy and its
    // pixels need not be square.
    b.y_min = cy - size * rng.in(0.5, 1.0);
    b.y_max = cy + size * rng.in(0.5, 1.0);
    // Six outcomes in forty bend the view: an axis runs backwards, the width is zero, an edge is
    // NaN or infinite, or the corner is placed on an exact point.
    switch (rng.below(40)) {
        case 0: std::swap(b.x_min, b.x_max); break;
        case 1: std::swap(b.y_min, b.y_max); break;
        case 2: b.x_max = b.x_min; break;
        case 3: b.x_min = std::numeric_limits<double>::quiet_NaN(); break;
        case 4: b.y_max = std::numeric_limits<double>::infinity(); break;
        case 5: b.x_min = -2.0; b.y_min = 0.0; break;  // the exact edge point
        default: break;
    }
}

void random_constant(Rng& rng, render_params& b) {
    // Mostly non-finite or huge parts, which spread through the arithmetic of each step. The
    // listed constants and the evenly drawn ones share the remaining cases at about 30 to 70.
    if (rng.chance(3)) {
        b.c_re = rng.pick({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0});
        b.c_im = rng.pick({-std::numeric_limits<double>::infinity(), -0.0, 1e308});
    } else if (rng.chance(30)) {
        static const double known[][2] = {{0, 0},     {0.5, 0},     {-0.75, 0.1}, {0.285, 0.01}, {-0.8, 0.156},
                                          {1, 0},     {3, 1},       {0, 1},       {-0.4, 0.6},   {-1.25, 0},
                                          {0.25, 0},  {-2, 0},      {1.2, 0.3},   {-0.1, 0.651}, {2.9, 0.2}};
        const auto& c = known[rng.below(static_cast<int>(std::size(known)))];
        b.c_re = c[0];
        b.c_im = c[1];
    } else {
        b.c_re = rng.in(-1.6, 1.6);
        b.c_im = rng.in(-1.6, 1.6);
    }
}

// Powers 2 to 4 make up 60 percent and 5 to 12 another 24. The last 16 percent are 0, 1, larger
// and negative powers.
int16_t random_family_power(Rng& rng) {
    if (rng.chance(60)) return static_cast<int16_t>(rng.between(2, 4));
    if (rng.chance(60)) return static_cast<int16_t>(rng.between(5, 12));
    return static_cast<int16_t>(rng.pick({0, 1, 17, 33, 64, -1, -2, -3, -6, -32768}));
}

// fractal_type and power stay 0 for the caller to set. The order of the calls is part of what a
// seed means: moving one changes the request drawn and all that follow it in the test.
Request random_common(Rng& rng) {
    Request q;
    render_params& b = q.block;
    q.fill = static_cast<uint8_t>(rng.chance(20) ? rng.pick({0, 255, 127}) : rng.between(0, 255));
    random_sizes(rng, b);
    random_colours(rng, b);
    b.max_iter = random_max_iter(rng);
    random_view(rng, b);
    random_constant(rng, b);
    // Fields a family does not read carry rubbish.
    b.formula_mode = static_cast<int16_t>(rng.between(-2, 3));
    std::snprintf(b.formula_text, sizeof b.formula_text, "((z^%d)+c)", rng.between(0, 9));
    return q;
}

// Long whole exponents stay affordable: tiny blocks, few steps.
void keep_cheap(Rng& rng, render_params& b) {
    // Overrides the sizes drawn before. The stride is reset along with the width, since
    // random_sizes may have left rows that lie far apart.
    b.width = static_cast<int16_t>(rng.between(1, 2));
    b.height = static_cast<int16_t>(rng.between(1, 2));
    b.stride = b.width;
    b.max_iter = static_cast<int16_t>(rng.between(0, 4));
}

// ---------------------------------------------------------------------------
// Boundary views: a point between one that stays and one that escapes,
// found by bisection with the model, and a tiny view around it.

uint32_t model_count(const render_params& base, double x, double y) {
    render_params b = base;
    unsigned char r = 0, g = 0, bl = 0;
    b.red = &r;
    b.green = &g;
    b.blue = &bl;
    b.width = 1;
    b.height = 1;
    b.stride = 1;
    b.x_min = x;
    b.y_min = y;
    b.x_max = x + 1.0;
    b.y_max = y + 1.0;
    reference::render(b);
    return static_cast<uint32_t>(b.mean_iter);
}

// Expects family, power, constants, formula, max_iter and a positive size to be set, since it
// reads them all. When it returns false the view is unchanged and the caller has to choose
// another.
bool onto_boundary(Rng& rng, render_params& b) {
    const uint32_t bound = static_cast<uint32_t>(b.max_iter);
    double in_x = 0, in_y = 0, out_x = 0, out_y = 0;
    bool have_in = false, have_out = false;
    for (int tries = 0; tries < 48 && !(have_in && have_out); ++tries) {
        const double x = rng.in(-2.0, 2.0), y = rng.in(-2.0, 2.0);
        const uint32_t n = model_count(b, x, y);
        // A count above max_iter marks a point that never escaped, such as 51 for a bound of 50.
        // Points that escape at the first count are not taken as the outer end.
        if (n > bound && !have_in) {
            in_x = x, in_y = y, have_in = true;
        } else if (n <= bound && n >= 2 && !have_out) {
            out_x = x, out_y = y, have_out = true;
        }
    }
    if (!(have_in && have_out)) return false;
    // One end always stays and the other always escapes, so a change between the two lies on the
    // line joining them. The ends start at most 5.7 apart, and 48 halvings bring them within about
    // 2e-14, less than the smallest pixel step chosen below.
    for (int i = 0; i < 48; ++i) {
        const double mx = 0.5 * (in_x + out_x), my = 0.5 * (in_y + out_y);
        if (model_count(b, mx, my) > bound) in_x = mx, in_y = my;
        else out_x = mx, out_y = my;
    }
    // This is the step from pixel to pixel, from 1e-13 to 1e-4, and the view is centred on the
    // escaping end. At such steps neighbouring pixels can have very different counts, so a tiny
    // difference in rounding shows.
    const double size = std::pow(10.0, rng.in(-13.0, -4.0));
    b.x_min = out_x - size * b.width * 0.5;
    b.x_max = out_x + size * b.width * 0.5;
    b.y_min = out_y - size * b.height * 0.5;
    b.y_max = out_y + size * b.height * 0.5;
    return true;
}

// ---------------------------------------------------------------------------
// Formula texts.

std::string number_text(Rng& rng) {
    // Half are plain whole numbers. The rest include forms the evaluator accepts although they
    // look odd: the worked examples below take "1.2.5" as 1 + 0.2 + 0.5 and "." as 0.
    if (rng.chance(50)) return std::to_string(rng.between(0, 12));
    return rng.pick<const char*>({"0.5", ".25", "3.", "1.2.5", "2.75", "10", "0.1", ".", "0.3", "1.5", "0.001"});
}

std::string operand_text(Rng& rng) {
    std::string s = rng.chance(75) ? std::string(1, rng.one_of("zcxyabin")) : number_text(rng);
    if (rng.chance(15)) s += static_cast<char>(rng.chance(50) ? kSquare : kCube);
    return s;
}

// Declared ahead because the two generators call each other.
std::string exponent_text(Rng& rng, int depth);

std::string expression_text(Rng& rng, int depth) {
    // Depth bounds the nesting: at 0 an operand ends the branch, and three branches in ten end
    // earlier.
    if (depth == 0 || rng.chance(30)) return operand_text(rng);
    const char op = rng.one_of("+-*/^");
    // Each side is drawn in a statement of its own. Inside one + expression the order of the two
    // calls would be up to the compiler, and the same seed could give different texts.
    const std::string left = expression_text(rng, depth - 1);
    const std::string right = op == '^' ? exponent_text(rng, depth - 1) : expression_text(rng, depth - 1);
    std::string s = "(" + left + op + right + ")";
    if (rng.chance(10)) s += static_cast<char>(rng.chance(50) ? kSquare : kCube);
    return s;
}

std::string exponent_text(Rng& rng, int depth) {
    if (rng.chance(75)) {
        // Several exponents lie at the edges of 16-bit and 32-bit integers, such as 32767 and
        // 32768 or 4294967295 and 4294967296, where a whole exponent may stop fitting its type.
        return rng.pick<const char*>({"0", "1", "2", "3", "4", "5", "6", "7", "9", "0.5", "2.5", "1.5", "n", "i",
                                      "a", "x", "40000", "65536", "4294967295", "4294967296", "32768", "32767", "3000"});
    }
    return expression_text(rng, depth);
}

// Iterations that keep orbits alive on their set's boundary.
std::string orbit_formula(Rng& rng) {
    // Several cases write the same iteration differently: z squared as a power, as the superscript
    // byte or as a product. The prepared texts differ, so each asks the evaluator for other
    // operations.
    switch (rng.below(9)) {
        case 0: return "((z^" + std::to_string(rng.between(2, 7)) + ")+c)";
        case 1: return std::string("(z") + static_cast<char>(kSquare) + "+c)";
        case 2: return std::string("(z") + static_cast<char>(kCube) + "+c)";
        case 3: return "((z*z)+c)";
        case 4: return "((z^n)+c)";
        case 5: return "(((z*z)*c)-(z/c))";
        case 6: return "((z^2.5)+c)";
        case 7: return "(((x*x)-(y*y))+(((x+x)*y)+c))";
        default: return "((z^2)+(c*(1.5-" + number_text(rng) + ")))";
    }
}

std::string sprinkle(Rng& rng, std::string s) {
    const int count = rng.between(1, 4);
    for (int i = 0; i < count && s.size() >= 2; ++i) {
        // The position runs from 1 to size - 1 and the byte goes in front of it, so the first and
        // last characters keep their places and the junk lands inside an outer pair. The loop's
        // test for two characters keeps below from being called with 0.
        const std::size_t at = 1 + static_cast<std::size_t>(rng.below(static_cast<int>(s.size()) - 1));
        const char junk = rng.pick<char>({' ', ' ', ' ', 'Z', 'C', ',', '\t', 'q', '\x80', '\xC8', '\x01'});
        s.insert(at, 1, junk);
    }
    return s;
}

std::string well_formed_formula(Rng& rng) {
    std::string s;
    switch (rng.below(10)) {
        case 0: s = operand_text(rng); break;
        case 1: {  // an outer pair without an operator
            // The inner text may bring its own pair, giving forms such as ((z+c)), or be a lone
            // operand, as in (z).
            const std::string inner = expression_text(rng, 3);
            s = "(" + inner + ")";
            break;
        }
        case 2: case 3: s = orbit_formula(rng); break;
        default: {
            const char op = rng.one_of("+-*/^");
            const std::string left = expression_text(rng, 3);
            const std::string right = op == '^' ? exponent_text(rng, 2) : expression_text(rng, 3);
            s = "(" + left + op + right + ")";
        }
    }
    // Nothing here limits the length; set_formula cuts a text that is too long for the field.
    if (rng.chance(30)) s = sprinkle(rng, s);
    return s;
}

std::string malformed_formula(Rng& rng) {
    // Malformed does not mean refused: the worked examples prepare (-z) to "z-" and (z*z+c) to
    // "zz+c*". Both sides have to agree on what such texts evaluate to as well as on which are
    // turned down.
    const std::string e = expression_text(rng, 2);
    const std::string f = expression_text(rng, 2);
    const char op = rng.one_of("+-*/^");
    const char op2 = rng.one_of("+-*/^");
    switch (rng.below(16)) {
        case 0: return "(-" + e + ")";
        case 1: return "(+" + e + ")";
        case 2: return "(" + e + op + f + op2 + operand_text(rng) + ")";  // two operators in one pair
        case 3: {  // numbers side by side
            const std::string left = number_text(rng), right = number_text(rng);
            return "(" + left + op + right + ")";
        }
        case 4: return "(" + e + op + f;  // opening parenthesis without a partner
        case 5: return "(" + e + op + f + "))";  // a ')' behind the outermost group
        case 6: return e + op + f;  // tokens outside any pair
        case 7: return " (" + e + op + f + ")";
        case 8: return "(" + e + op + f + ") ";
        case 9: return operand_text(rng) + static_cast<char>(kSquare);
        case 10: return "";
        case 11: {  // more operands than the stack holds
            std::string s;
            if (rng.chance(30)) s += static_cast<char>(rng.chance(50) ? kSquare : kCube);
            const int n = rng.between(19, 40);
            for (int i = 0; i < n; ++i) s += rng.one_of("zc12i");
            // n operands need n - 1 operators to leave one result, so this ranges from none at all
            // to one too many.
            for (int i = rng.between(0, n); i > 0; --i) s += rng.one_of("+-*/");
            return s;
        }
        case 12: {  // operators, superscripts and parentheses alone
            std::string s;
            for (int i = rng.between(1, 12); i > 0; --i) s += rng.one_of("+-*/^()\xB2\xB3 ");
            return s;
        }
        case 13: {  // byte soup
            std::string s;
            // A hex escape takes in all hex digits that follow it, so the character behind \xB3
            // must not be a digit or a letter from a to f. The blank serves that purpose.
            for (int i = rng.between(0, 40); i > 0; --i) s += rng.one_of("zcxyabin0123456789.+-*/^()\xB2\xB3 Z,");
            return s;
        }
        case 14: {  // a missing parenthesis somewhere inside
            std::string s = "(" + e + op + f + ")";
            // Never empty, since the text built above has an outer pair, so there is always a
            // parenthesis to remove.
            std::vector<std::size_t> parens;
            for (std::size_t i = 0; i < s.size(); ++i)
                if (s[i] == '(' || s[i] == ')') parens.push_back(i);
            s.erase(parens[static_cast<std::size_t>(rng.below(static_cast<int>(parens.size())))], 1);
            return s;
        }
        default: {  // a group with no operator at its own level
            return "((" + e + ")" + std::string(1, static_cast<char>(kSquare)) + ")";
        }
    }
}

// Texts at the length limit: padded with blanks inside the outer pair.
std::string padded_formula(Rng& rng, std::size_t length) {
    // Blanks go in at index 1 or later and in front of the last character, so they never fall
    // outside the outer pair. The starting texts are all longer than one character, as below
    // needs.
    std::string s = orbit_formula(rng);
    while (s.size() < length) s.insert(1 + static_cast<std::size_t>(rng.below(static_cast<int>(s.size()) - 1)), 1, ' ');
    return s;
}

// The room after the text's NUL holds rubbish that must never be read.
void set_formula(render_params& b, const std::string& text, Rng* rubbish = nullptr) {
    // Clearing the field first ends a shorter text with a NUL. A text as long as the field or
    // longer is cut to its size and has no NUL behind it.
    std::memset(b.formula_text, 0, sizeof b.formula_text);
    std::memcpy(b.formula_text, text.data(), std::min(text.size(), sizeof b.formula_text));
    // Starts one past the NUL, so the text keeps its end. Half the calls leave zeros there
    // instead, and without a generator the zeros always stay.
    if (rubbish && text.size() + 1 < sizeof b.formula_text && rubbish->chance(50)) {
        for (std::size_t i = text.size() + 1; i < sizeof b.formula_text; ++i)
            b.formula_text[i] = rubbish->one_of("z9.(+*^\xB2\xB3");
    }
}

// Whole exponents from 5 up cost a product each per evaluation.
bool text_holds_long_power(const render_params& b) {
    // n evaluates to b.power, so a large power makes any text with an n expensive.
    if (std::strchr(b.formula_text, 'n') != nullptr && (b.power > 64 || b.power < -64)) return true;
    // These pieces match entries of exponent_text's list: "327" finds 32767 and 32768, "300" finds
    // 3000. A new long exponent in that list needs a match here too.
    return std::strstr(b.formula_text, "327") != nullptr || std::strstr(b.formula_text, "300") != nullptr;
}

Request random_formula_request(Rng& rng, const std::string& text) {
    Request q = random_common(rng);
    render_params& b = q.block;
    b.fractal_type = 6;
    // Six percent of requests carry a mode other than 0 and 1, to see what both sides do with it.
    b.formula_mode = static_cast<int16_t>(rng.chance(94) ? rng.between(0, 1) : rng.pick({2, -1, 32767}));
    b.power = static_cast<int16_t>(rng.chance(90) ? rng.between(-5, 12) : rng.pick({32767, -32768, 100, -100}));
    // Formulas are interpreted for each step, so long bounds are drawn again from 20 to 200.
    if (b.max_iter > 200) b.max_iter = static_cast<int16_t>(rng.between(20, 200));
    // The text must be in the block before the next line looks for long exponents, and keep_cheap
    // comes last because it replaces the size and bound drawn earlier.
    set_formula(b, text, &rng);
    if (text_holds_long_power(b)) keep_cheap(rng, b);
    return q;
}

// Runs the whole suite on the instruction set that the environment names.
class ForcedIsaEnvironment : public ::testing::Environment {
public:
    // Runs before the first test. Without the variable the module chooses its instruction set
    // itself; a name that is unknown or not available fails the setup, so a soak run cannot
    // quietly test something else.
    void SetUp() override {
        const char* name = std::getenv("TAVRIN_CROSSCHECK_ISA");
        if (!name) return;
        for (tavrin::simd::Isa isa : tavrin::simd::kAllIsas) {
            if (std::strcmp(name, tavrin::simd::isa_name(isa)) != 0) continue;
            ASSERT_TRUE(tavrin::simd::force_isa(isa)) << name << " is not available on this CPU";
            return;
        }
        FAIL() << "TAVRIN_CROSSCHECK_ISA=" << name << " names no instruction set";
    }
    void TearDown() override { tavrin::simd::unforce_isa(); }
};

// The initialiser registers the environment before main starts the tests, and gtest then owns and
// deletes the object. The pointer itself is not needed afterwards.
[[maybe_unused]] const auto* const forced_isa = ::testing::AddGlobalTestEnvironment(new ForcedIsaEnvironment);

// ---------------------------------------------------------------------------
// The model itself, on the worked examples of the behaviour it models.

TEST(ReferenceModel, PreparesTheWorkedExamples) {
    const std::string sq(1, static_cast<char>(kSquare)), cu(1, static_cast<char>(kCube));
    // Prepared texts are in postfix order, operands before their operator, without parentheses or
    // blanks. There is no precedence within a pair: (z*z+c) becomes "zz+c*", which reads as
    // (z+z)*c. Adjacent numbers lose their border, so (2*3) becomes "23*".
    const struct {
        std::string text, prepared;
    } table[] = {
        {"z", "z"},
        {"2.5", "2.5"},
        {"((z^2)+c)", "z2^c+"},
        {"(z" + sq + "+c)", "z" + sq + "c+"},
        {"(z" + cu + "+c)", "z" + cu + "c+"},
        {"((z^n)+c)", "zn^c+"},
        {"((z+c)*(z-c))", "zc+zc-*"},
        {"(z+(z+c))", "zzc++"},
        {"((z+c)" + sq + ")", "zc+" + sq},
        {"(((z^3)-1)/(3*(z^2)))", "z3^1-3z2^*/"},
        {"( (z * z) + c )", "zz*c+"},
        {"(z*z+c)", "zz+c*"},
        {"(-z)", "z-"},
        {"((z*z)+c)", "zz*c+"},
        {"(2*3)", "23*"},
        {"(2+(3*z))", "23z*+"},
        {"((2*z)+3)", "2z*3+"},
        {"((z))", "z"},
        {"((z*Z)+c)", "zZ*c+"},
        {"", ""},
        {".5", ".5"},
    };
    for (const auto& row : table) {
        const auto prepared = reference::prepare(row.text.c_str());
        ASSERT_TRUE(prepared.has_value()) << row.text;
        EXPECT_EQ(*prepared, row.prepared) << row.text;
    }
    // The longest text the model accepts here has 78 characters; one more is refused.
    EXPECT_TRUE(reference::prepare(std::string(78, 'z').c_str()).has_value());
    EXPECT_FALSE(reference::prepare(std::string(79, 'z').c_str()).has_value());
}

TEST(ReferenceModel, EvaluatesTheWorkedExamples) {
    using reference::Complex;
    auto eval = [](const std::string& text, Complex z, Complex c = {0, 0}, int16_t power = 2) {
        return reference::evaluate(text, z, c, power);
    };
    // Compares with ==, so 0 and -0 match and a NaN never does. The NaN case below is checked with
    // isnan for that reason.
    auto is = [](Complex got, double re, double im) { return got.re == re && got.im == im; };
    // (1 + i) squared is 2i, and adding 0.5 gives (0.5, 2).
    EXPECT_TRUE(is(eval("z2^c+", {1, 1}, {0.5, 0}), 0.5, 2));
    EXPECT_TRUE(is(eval("ii*", {0, 0}), -1, 0));
    EXPECT_TRUE(is(eval("i2^", {0, 0}), -1, 0));
    EXPECT_TRUE(is(eval("z0^", {0, 0}), 1, 0));
    EXPECT_TRUE(is(eval("z1^", {3, -2}), 3, -2));
    EXPECT_TRUE(is(eval("zi^", {3, -2}), 1, 0));
    // The expected value is written as the same sum, so that it rounds the same way as the digits
    // read one group at a time.
    EXPECT_TRUE(is(eval("1.2.5", {0, 0}), 1.0 + 0.2 + 0.5, 0));
    EXPECT_TRUE(is(eval(".", {1, 1}), 0, 0));
    EXPECT_TRUE(is(eval("n", {0, 0}, {0, 0}, -3), -3, 0));
    // Two operands without an operator: the last one is the result.
    EXPECT_TRUE(is(eval("zc", {1, 2}, {3, 4}), 3, 4));
    EXPECT_TRUE(is(eval("zZ", {1, 2}), 1, 2));
    // -4i has length 4 and angle -pi/2, so the power 0.5 gives length 2 and angle -pi/4. The
    // expectation uses the same polar form to match to the last bit.
    const Complex root = eval("z0.5^", {0, -4});
    EXPECT_EQ(root.re, 2.0 * std::cos(-1.5707963267948966 * 0.5));
    EXPECT_EQ(root.im, 2.0 * std::sin(-1.5707963267948966 * 0.5));
    // This is z / (z - z), a division by zero, and both parts must come out as NaN.
    const Complex nan = eval("zzz-/", {1, 0});
    EXPECT_TRUE(std::isnan(nan.re) && std::isnan(nan.im));
    const Complex z{0.37, -1.21};
    const Complex by_power = eval("z3^", z), by_byte = eval(std::string("z") + static_cast<char>(kCube), z);
    EXPECT_TRUE(is(by_power, by_byte.re, by_byte.im));
}

TEST(ReferenceModel, CountsAndColoursTheWorkedExamples) {
    render_params base{};
    base.max_iter = 50;
    base.color_period = 12;
    base.power = 2;
    base.fractal_type = 0;
    // A point that never escapes counts one more than max_iter, here 50 + 1.
    EXPECT_EQ(model_count(base, 0, 0), 51u);
    // The orbit runs 0.5, 0.75, 1.0625, 1.63, 3.15 and passes radius 2 at its fifth value. The
    // point -2 below counts 1, so reaching the radius exactly already counts as escaping.
    EXPECT_EQ(model_count(base, 0.5, 0), 5u);
    EXPECT_EQ(model_count(base, 1.5, 0), 2u);
    EXPECT_EQ(model_count(base, -2, 0), 1u);
    base.power = 4;
    EXPECT_EQ(model_count(base, 0, 1), 3u);
    base.power = 6;
    // (-1)^6 - 1 is 0 and the next step is back at -1, a cycle that never escapes.
    EXPECT_EQ(model_count(base, -1, 0), 51u);
    base.fractal_type = 5;
    base.c_re = 1;
    EXPECT_EQ(model_count(base, 1.5, 0), 4u);

    // One pixel per count: n = 1, 5 and 7 with period 12.
    BlockFixture f(1, 1, 1);
    render_params& b = f.block();
    b.fractal_type = 1;
    b.power = 2;
    b.c_re = 0;
    b.c_im = 0;
    // The colour position is 6n / period: its whole part is the sector and its fraction is t. With
    // n = 1, period 12 gives t = 0.5 and 127.5 cut to 127, and period 7 gives 6/7 of 255, 218.57
    // cut to 218. With n = 2 and period 12 the position is 1, and shift_even 3 moves it to sector
    // 4.
    const struct {
        double x;
        int16_t period, shift_even;
        tavrin::testing::Rgb colour;
    } table[] = {
        {2.0, 12, 0, {255, 127, 0}},    // n = 1
        {2.0, 7, 0, {255, 218, 0}},     // n = 1, t = 6/7
        {2.0, 6, 0, {255, 255, 0}},     // n = 1, sector 1
        {1.5, 12, 3, {0, 0, 255}},      // n = 2, sector 1 shifted to 4
    };
    for (const auto& row : table) {
        f.view(row.x, 0, row.x + 1, 1);
        b.color_period = row.period;
        b.shift_even = row.shift_even;
        reference::render(b);
        EXPECT_EQ(f.at(0, 0), row.colour) << row.x << " period " << row.period;
    }
}

// ---------------------------------------------------------------------------
// The module against the model.

TEST(Crosscheck, BuiltInFamiliesOverRandomViews) {
    // Each test seeds its own generator, so its requests do not depend on which other tests run or
    // in what order.
    Rng rng(0x5EED0001);
    Tally tally;
    for (int i = cases(3000); i > 0; --i) {
        Request q = random_common(rng);
        render_params& b = q.block;
        b.fractal_type = static_cast<int16_t>(rng.between(0, 5));
        b.power = random_family_power(rng);
        // Of the powers random_family_power draws, only 64 is above 33.
        if (b.fractal_type <= 1 && b.power > 33) keep_cheap(rng, b);
        check(q, tally);
    }
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

TEST(Crosscheck, SelectorsOutsideTheirTables) {
    Rng rng(0x5EED0002);
    Tally tally;
    for (int i = cases(300); i > 0; --i) {
        Request q = random_common(rng);
        render_params& b = q.block;
        // One selector at a time leaves its range, so a difference points to the field that caused
        // it.
        switch (rng.below(4)) {
            case 0: b.fractal_type = static_cast<int16_t>(rng.pick({7, 8, 100, 32767, -1, -2, -32768})); break;
            case 1:
                b.fractal_type = static_cast<int16_t>(rng.between(0, 1));
                b.power = static_cast<int16_t>(rng.between(0, 1));
                break;
            case 2:
                b.fractal_type = 6;
                b.formula_mode = static_cast<int16_t>(rng.pick({2, 3, -1, 32767, -32768}));
                break;
            default:  // a text the module refuses
                b.fractal_type = 6;
                b.formula_mode = static_cast<int16_t>(rng.between(0, 1));
                // Fills the field to its last byte, leaving no NUL. Half of these texts then get
                // one at index 79, which is still one character more than the model accepts.
                std::memset(b.formula_text, rng.chance(50) ? 'z' : ' ', sizeof b.formula_text);
                if (rng.chance(50)) b.formula_text[79] = '\0';  // 79 characters
                break;
        }
        b.power = static_cast<int16_t>(b.fractal_type == 6 ? rng.between(-3, 9) : b.power);
        check(q, tally);
    }
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

TEST(Crosscheck, LongWholePowersAndNegativePowers) {
    Rng rng(0x5EED0003);
    Tally tally;
    for (int i = cases(120); i > 0; --i) {
        Request q = random_common(rng);
        render_params& b = q.block;
        b.fractal_type = static_cast<int16_t>(rng.between(0, 1));
        b.power = static_cast<int16_t>(rng.pick({32767, 32766, 20000, 1000, -1, -5, -6, -32768, 6, 5}));
        if (b.power > 64) keep_cheap(rng, b);
        // Size and bound are set before onto_boundary because it reads both. 32767 is the largest
        // bound an int16_t holds, and four pixels keep such orbits affordable.
        if (b.power <= 6 && rng.chance(30)) {  // the longest orbits on the edge of the set
            b.width = 2;
            b.height = 2;
            b.stride = 2;
            b.max_iter = 32767;
            if (!onto_boundary(rng, b)) random_view(rng, b);
        }
        check(q, tally);
    }
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

// The formula is empty for the built-in types. For type 6 the power is what an n in the text
// evaluates to.
struct Family {
    int16_t type, power;
    std::string formula;
};

std::vector<Family> every_family() {
    const std::string sq = std::string("(z") + static_cast<char>(kSquare) + "+c)";
    const std::string cu = std::string("(z") + static_cast<char>(kCube) + "+c)";
    return {
        {0, 2, ""},  {0, 3, ""},  {0, 4, ""},  {0, 5, ""},  {0, 7, ""}, {0, -2, ""}, {1, 2, ""},
        {1, 3, ""},  {1, 4, ""},  {1, 6, ""},  {2, 0, ""},  {3, 0, ""}, {4, 0, ""},  {5, 0, ""},
        {6, 2, "((z^2)+c)"}, {6, 3, "((z^n)+c)"}, {6, 2, "((z*z)+c)"}, {6, 2, sq}, {6, 2, cu},
        {6, 5, "((z^5)+c)"}, {6, 2, "((z^2.5)+c)"}, {6, 2, "(((x*x)-(y*y))+(((x+x)*y)+c))"},
    };
}

// Sizes start at a third of the maximum and bounds at a fifth: 5000 gives 1000 to 5000, or up to
// 1666 for formulas, which are slower. Everything that decides a count is set before onto_boundary
// searches with it.
Request boundary_request(Rng& rng, const Family& family, int max_width, int max_height, int max_iter) {
    Request q;
    render_params& b = q.block;
    q.fill = static_cast<uint8_t>(rng.between(0, 255));
    b.fractal_type = family.type;
    b.power = family.power;
    b.formula_mode = static_cast<int16_t>(rng.between(0, 1));
    set_formula(b, family.formula);
    b.width = static_cast<int16_t>(rng.between(max_width / 3, max_width));
    b.height = static_cast<int16_t>(rng.between(max_height / 3, max_height));
    b.stride = static_cast<int16_t>(rng.chance(50) ? b.width + rng.between(0, 3) : -b.width);
    const bool formula = family.type == 6;
    b.max_iter = static_cast<int16_t>(rng.between(max_iter / 5, formula ? max_iter / 3 : max_iter));
    random_colours(rng, b);
    // Constants that have both a set and an outside nearby.
    b.c_re = rng.pick({-0.75, 0.285, -0.8, -0.4, 0.3, 1.0, 2.9, -0.1});
    b.c_im = rng.pick({0.1, 0.01, 0.156, 0.6, 0.5, 0.0, 0.2, 0.651});
    if (family.type == 5) b.c_re = rng.pick({1.0, 0.5, -1.0}), b.c_im = rng.pick({0.0, 1.0, 0.3});
    // Not every constant has both kinds of point within reach of the search, so an ordinary random
    // view takes over when it fails.
    if (!onto_boundary(rng, b)) random_view(rng, b);
    return q;
}

TEST(Crosscheck, BoundaryViewsWithLongOrbits) {
    Rng rng(0x5EED0004);
    Tally tally;
    // Scaled per family rather than in total, so even the smallest scale visits each family once.
    const int per_family = cases(10);
    for (const Family& family : every_family())
        for (int i = 0; i < per_family; ++i) check(boundary_request(rng, family, 9, 6, 5000), tally);
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

// Blocks wider than every lane set, where spans of lanes cross rows.
TEST(Crosscheck, LargerBlocksOnTheBoundary) {
    Rng rng(0x5EED0009);
    Tally tally;
    const std::vector<Family> families = every_family();
    // The step of 5 shares no factor with the 22 families, so the full 44 requests visit each
    // twice. A scaled-down run still spreads over the list instead of stopping at its first
    // entries.
    const int count = cases(2 * static_cast<int>(families.size()));
    for (int i = 0; i < count; ++i)
        check(boundary_request(rng, families[static_cast<std::size_t>(i * 5) % families.size()], 40, 20, 1500), tally);
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

TEST(Crosscheck, WellFormedFormulasInBothModes) {
    Rng rng(0x5EED0005);
    Tally tally;
    for (int i = cases(1500); i > 0; --i) check(random_formula_request(rng, well_formed_formula(rng)), tally);
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

TEST(Crosscheck, MalformedFormulasInBothModes) {
    Rng rng(0x5EED0006);
    Tally tally;
    for (int i = cases(1500); i > 0; --i) check(random_formula_request(rng, malformed_formula(rng)), tally);
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

// One evaluation at a time, on points where signs of zero, infinities and
// NaN decide the result: the module's evaluator runs the text prepared into
// its `form` by a render of the same text.
TEST(Crosscheck, EvaluatorOnSpecialPoints) {
    Rng rng(0x5EED0008);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The special values include the smallest subnormal and 1e308, which overflows when doubled.
    // Ordinary numbers are mixed in so that a special part also meets a plain one.
    auto special = [&]() {
        if (rng.chance(30)) return rng.in(-2.5, 2.5);
        return rng.pick({0.0, -0.0, 1.0, -1.0, 0.5, -4.0, 2.0, 1e308, -1e308, 4.9e-324, inf, -inf, nan});
    };
    int differing = 0;
    // Stops after five texts that differ, to keep the report short.
    for (int i = cases(1500); i > 0 && differing < 5; --i) {
        Request q = random_formula_request(rng, rng.chance(60) ? well_formed_formula(rng) : malformed_formula(rng));
        render_params& b = q.block;
        // Random requests can carry a mode outside 0 and 1, so the mode is fixed before the call
        // that has to prepare the text.
        b.formula_mode = 0;
        b.width = 0;  // prepares `form`, renders nothing
        formula(&b);
        const auto prepared = reference::prepare(b.formula_text);
        if (!prepared) continue;
        // Fatal, because comparing results would mean nothing if the two sides evaluated different
        // texts. It comes before the skip for long powers, so those texts still have their
        // prepared form compared.
        ASSERT_EQ(std::string(form), *prepared) << describe(q);
        if (text_holds_long_power(b)) continue;
        for (int k = 0; k < 8; ++k) {
            // Braces evaluate their entries from left to right, so the draws come in the same
            // order with every compiler.
            const reference::Complex z{special(), special()}, c{special(), special()};
            // Evaluates whatever `form` holds at the moment, so nothing that prepares another
            // formula may run between the call to formula and this loop.
            const complex_value got = perform_formula(&b, z.re, z.im, c.re, c.im);
            const reference::Complex want = reference::evaluate(*prepared, z, c, b.power);
            if (!same_bits(got.re, want.re) || !same_bits(got.im, want.im)) {
                ++differing;
                ADD_FAILURE() << "z (" << z.re << ", " << z.im << ") c (" << c.re << ", " << c.im << "): ("
                              << got.re << ", " << got.im << ") (module) vs (" << want.re << ", " << want.im
                              << ") (model)\n"
                              << describe(q);
                // One bad point is enough for a text; the next text follows.
                break;
            }
        }
    }
}

// Views whose pixels fall exactly on 0, -0, 1, i and the like, with exact
// constants: divisions of zero by zero, angles of points on an axis, orbits
// that land on a cycle or on the escape radius exactly.
TEST(Crosscheck, ExactGridViews) {
    Rng rng(0x5EED000A);
    Tally tally;
    for (int i = cases(600); i > 0; --i) {
        Request q = rng.chance(50) ? random_formula_request(rng, rng.chance(70) ? well_formed_formula(rng)
                                                                                  : malformed_formula(rng))
                                   : random_common(rng);
        render_params& b = q.block;
        if (b.fractal_type != 6) {
            b.fractal_type = static_cast<int16_t>(rng.between(0, 5));
            b.power = random_family_power(rng);
            // The power is replaced rather than the block shrunk, because the exact grid below
            // needs its own width and height.
            if (b.power > 33) b.power = 5;
        }
        // Sides and reaches are powers of two, so the pixel step is exact: a span of 4 over 16
        // columns is 0.25, and the points on 0 and 1 are met without rounding.
        const int side = rng.pick({2, 4, 8, 16});
        b.width = static_cast<int16_t>(side);
        b.height = static_cast<int16_t>(rng.pick({1, 2, 4, 8}));
        b.stride = static_cast<int16_t>(rng.chance(50) ? side : -side);
        const double reach = rng.pick({1.0, 2.0, 4.0});
        // A lower edge of -0.0 puts the first pixel on negative zero.
        b.x_min = rng.chance(20) ? -0.0 : -reach;
        b.x_max = reach;
        b.y_min = rng.chance(20) ? -0.0 : -reach;
        b.y_max = reach;
        if (rng.chance(30)) std::swap(b.x_min, b.x_max);
        b.c_re = rng.pick({0.0, -0.0, 1.0, -1.0, 0.5, -2.0, 2.0});
        b.c_im = rng.pick({0.0, -0.0, 1.0, -1.0, 0.5});
        // Comes after the sizes, which it overrides.
        if (text_holds_long_power(b)) keep_cheap(rng, b);
        check(q, tally);
    }
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

// A constant with a negative zero part keeps its sign on every path: the
// angle of (-1, -0) is -pi, not pi.
TEST(Crosscheck, SignedZeroConstantsInJuliaMode) {
    // At the power 2.5 an angle of -pi becomes -2.5 pi with sine -1, while pi would give +1. A
    // lost sign of zero therefore flips the imaginary part instead of vanishing in the rounding.
    const struct {
        const char* formula;
        double c_re, c_im;
    } table[] = {
        {"((c^2.5)+z)", -1.0, -0.0},
        {"((c^0.5)+z)", -4.0, -0.0},
        {"(((c*z)^0.5)+c)", -0.0, -1.0},
        {"((z/c)+(c^1.5))", -0.0, -0.0},
    };
    Tally tally;
    for (const auto& row : table) {
        // Blocks of 2, 6, 32 and 74 pixels, so the last lanes are sometimes full and sometimes
        // only partly used.
        for (int width : {1, 3, 16, 37}) {
            Request q;
            render_params& b = q.block;
            b.fractal_type = 6;
            b.formula_mode = 1;
            b.power = 2;
            b.max_iter = 90;
            b.color_period = 21;
            b.width = static_cast<int16_t>(width);
            b.height = 2;
            b.stride = static_cast<int16_t>(width);
            b.x_min = -1.0;
            b.x_max = 1.0;
            b.y_min = -1.0;
            b.y_max = 1.0;
            b.c_re = row.c_re;
            b.c_im = row.c_im;
            set_formula(b, row.formula);
            check(q, tally);
        }
    }
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

TEST(Crosscheck, FormulasAtTheLengthLimit) {
    Rng rng(0x5EED0007);
    Tally tally;
    for (int i = cases(100); i > 0; --i) {
        // These lengths lie on both sides of the 78 characters that the model accepts in its own
        // test, so both accepted and refused texts can come up.
        const std::size_t length = static_cast<std::size_t>(rng.pick({77, 78, 79, 80}));
        check(random_formula_request(rng, padded_formula(rng, length)), tally);
    }
    EXPECT_EQ(tally.differing, 0) << "of " << tally.compared << " requests";
}

}  // namespace
