// Formulas as the program renders them: the negation it accepts renders
// what it shows, and texts that are ill-formed or would compute something
// else are refused before anything is written, with a hint that renders.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "png_image.h"
#include "program_runner.h"

namespace {

using Args = std::vector<std::string>;

Args render(const std::string& formula, const std::string& out, const Args& more = {}) {
    Args args{"render", "--formula", formula, "--size", "48x36", "--tile", "16", "--iterations", "60", "-q",
              "-o", out};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct SameAs {
    const char* formula;
    const char* written_out;  // the same value written without a negation
    Args more;
};

void PrintTo(const SameAs& s, std::ostream* os) { *os << s.formula; }

class NegationRenders : public ::testing::TestWithParam<SameAs> {};

// The module's negation is 0 - z: what a leading '-' shows, bit for bit.
TEST_P(NegationRenders, AsTheSubtractionFromZero) {
    ScratchDir dir;
    const ProgramRun a = run_tavrin(render(GetParam().formula, dir.file("a.png"), GetParam().more));
    const ProgramRun b = run_tavrin(render(GetParam().written_out, dir.file("b.png"), GetParam().more));
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // The files differ in the formula they record; the pixels may not.
    EXPECT_TRUE(read_png(dir.file("a.png")).rgb == read_png(dir.file("b.png")).rgb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NegationRenders,
    ::testing::Values(SameAs{"(((-z)*z)+c)", "(((0-z)*z)+c)", {}},
                      SameAs{"((-(z*z))+c)", "((0-(z*z))+c)", {}},
                      SameAs{"(((-z)³)-c)", "(((0-z)³)-c)", {"--mode", "julia", "--c", "0.3,-0.5"}},
                      SameAs{"((-(-z²))+c)", "(z²+c)", {}}));

struct Refused {
    const char* formula;
    const char* says;
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.formula; }

class FormulaRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(FormulaRefused, BeforeAnythingIsWrittenWithAHintThatRenders) {
    ScratchDir dir;
    const ProgramRun run = run_tavrin(render(GetParam().formula, dir.file("x.png")));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
    EXPECT_TRUE(dir.entries().empty());
    const size_t try_at = run.err.find("; try ");
    ASSERT_NE(try_at, std::string::npos) << run.err;
    const std::string hint = run.err.substr(try_at + 6, run.err.find('\n', try_at) - try_at - 6);
    const ProgramRun again = run_tavrin(render(hint, dir.file("hint.png")));
    EXPECT_EQ(again.status, 0) << hint << ": " << again.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormulaRefused,
    ::testing::Values(Refused{"z*z+c", "try ((z*z)+c)"}, Refused{"(z*z+c)", "try ((z*z)+c)"},
                      Refused{"()", "an empty group"}, Refused{"(   )", "an empty group"},
                      Refused{"(+-*/^+-*/)", "'+' has no operand on its left"},
                      Refused{"(z**c)", "two operators in a row"}, Refused{"(zz+c)", "two operands with no operator"},
                      Refused{"(1.2.3)", "at most one decimal point"}, Refused{"(2+)", "no operand on its right"},
                      Refused{"(2*3)", "read as one number, 23"}, Refused{"((z*z)+(-c))", "try ((z*z)-c)"},
                      Refused{"((z^c)+c)", "exponent that may be complex"},
                      Refused{"(z²³+c)", "two superscripts in a row"}));

}  // namespace
