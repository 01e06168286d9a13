// The host's check of formula texts: what passes, where a problem is, that
// every hint passes, and that what passes computes what it shows: the
// module's own preparation and evaluation against the expression the text
// was written from.
#include "settings/formula_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tavrin.h"

namespace {

using tavrin::host::check_formula;
using tavrin::host::FormulaStep;

std::string steps_text(const std::vector<FormulaStep>& steps) {
    std::string s;
    for (const FormulaStep& step : steps) {
        if (!s.empty()) s += ' ';
        s += tavrin::host::formula_to_utf8(step.text);
    }
    return s;
}

TEST(FormulaText, SuperscriptsBecomeModuleBytes) {
    const auto checked = check_formula("((z²+c)³)");
    ASSERT_FALSE(checked.problem);
    EXPECT_EQ(checked.bytes, "((z\xB2+c)\xB3)");
    EXPECT_EQ(tavrin::host::formula_to_utf8(checked.bytes), "((z²+c)³)");
}

struct Accepted {
    const char* text;
    const char* steps;  // in the order the module evaluates them
};

class FormulaAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(FormulaAccepted, ReadsAsWritten) {
    const auto checked = check_formula(GetParam().text);
    ASSERT_FALSE(checked.problem) << checked.problem->message;
    EXPECT_EQ(steps_text(checked.steps), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormulaAccepted,
    ::testing::Values(Accepted{"z", "z"}, Accepted{"2.5", "2.5"}, Accepted{".5", ".5"}, Accepted{"3.", "3."},
                      Accepted{"n", "n"}, Accepted{"((z*z)+c)", "z z * c +"},
                      Accepted{"( (z * z) + c )", "z z * c +"}, Accepted{"((z+c)²)", "z c + ²"},
                      Accepted{"(z²+c)", "z ² c +"}, Accepted{"((z))", "z"},
                      Accepted{"(((z^3)-1)/(3*(z^2)))", "z 3 ^ 1 - 3 z 2 ^ * /"},
                      Accepted{"((2*z)+3)", "2 z * 3 +"}, Accepted{"((z^n)+c)", "z n ^ c +"},
                      // The module's negation, where it comes first.
                      Accepted{"(-z)", "z -"}, Accepted{"( - z)", "z -"}, Accepted{"(((-z)*z)+c)", "z - z * c +"},
                      Accepted{"(-(z*z))", "z z * -"}, Accepted{"(-z²)", "z ² -"}, Accepted{"(-(-z))", "z - -"},
                      Accepted{"((-2)+z)", "2 - z +"},
                      // Real exponents.
                      Accepted{"(z^(i*i))", "z i i * ^"}, Accepted{"(z^(x*a))", "z x a * ^"},
                      Accepted{"(z^(b/y))", "z b y / ^"}, Accepted{"(z^0.5)", "z 0.5 ^"},
                      Accepted{"((z²)³)", "z ² ³"}));

struct Problem {
    const char* text;
    size_t column;
    const char* message;
};

class FormulaProblem : public ::testing::TestWithParam<Problem> {};

TEST_P(FormulaProblem, IsFoundAtItsColumnWithAHintThatPasses) {
    const auto checked = check_formula(GetParam().text);
    ASSERT_TRUE(checked.problem) << GetParam().text;
    EXPECT_EQ(checked.problem->column, GetParam().column);
    EXPECT_NE(checked.problem->message.find(GetParam().message), std::string::npos) << checked.problem->message;
    const auto hint = check_formula(checked.problem->hint);
    EXPECT_FALSE(hint.problem) << checked.problem->hint << ": " << hint.problem->message;
    EXPECT_TRUE(checked.steps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Structure, FormulaProblem,
    ::testing::Values(Problem{"", 1, "empty"}, Problem{"()", 2, "an empty group"},
                      Problem{"(   )", 5, "an empty group"}, Problem{"((z*z)+c", 1, "never closed"},
                      Problem{"(z*(z+c)", 1, "never closed"}, Problem{"(z*z))", 6, "no matching '('"},
                      Problem{")z(", 1, "no matching '('"}, Problem{"(z*z)+c", 6, "after the outermost group"},
                      Problem{"(z*z) ", 6, "a blank after"}, Problem{" (z*z)", 1, "a blank before"},
                      Problem{"z ", 2, "a blank after"}, Problem{"z*z+c", 2, "several tokens"},
                      Problem{"z²+c", 2, "a superscript outside parentheses"}, Problem{"2.5z", 4, "several tokens"},
                      Problem{"(+-*/^+-*/)", 2, "'+' has no operand on its left"},
                      Problem{"(z**c)", 4, "two operators in a row"},
                      Problem{"(--z)", 3, "two operators in a row"},
                      Problem{"(zz+c)", 3, "two operands with no operator"},
                      Problem{"(z(z+c))", 3, "two operands with no operator"},
                      Problem{"(2+)", 4, "'+' has no operand on its right"},
                      Problem{"(-)", 3, "'-' has no operand on its right"},
                      Problem{"(z*z+c)", 5, "a second operator in one group"},
                      Problem{"(z+c z)", 6, "more than two operands"},
                      Problem{"(²z)", 2, "'²' belongs directly after its operand"},
                      Problem{"(z ²)", 4, "'²' belongs directly after its operand"},
                      Problem{"(z²³+c)", 4, "two superscripts in a row"},
                      Problem{"(1.2.3)", 5, "at most one decimal point"}, Problem{".", 1, "a lone '.'"},
                      Problem{"(z+.)", 4, "a lone '.'"}, Problem{"(z²é)", 4, "'é' is not part"},
                      Problem{"(z,c)", 3, "',' is not part"}, Problem{"((z*Z)+c)", 5, "'Z' is not part"},
                      // Blanks of other kinds and characters that show
                      // nothing are named by their code points.
                      Problem{"(z\u00a0+c)", 3, "U+00A0, a blank other than the space, is not part"},
                      Problem{"(z+\u3000c)", 4, "U+3000, a blank other than the space"},
                      Problem{"(z+\u200bc)", 4, "U+200B, a character that shows nothing"},
                      Problem{"((z*z)+1e5)", 9, "numbers are plain decimals, without an exponent"}));

// Well-formed, but the module would compute something else.
INSTANTIATE_TEST_SUITE_P(
    Meaning, FormulaProblem,
    ::testing::Values(Problem{"(2*3)", 4, "are read as one number, 23"},
                      Problem{"(2+(3*z))", 5, "are read as one number, 23"},
                      Problem{"(2*.5)", 4, "one number, 2.5"}, Problem{"(z^(1/2))", 7, "one number, 12"},
                      Problem{"(2*(3+(4*z)))", 5, "one number, 23"},
                      Problem{"(2*(-3))", 5, "a negation inside the right operand"},
                      Problem{"(z*(-z))", 5, "a negation inside the right operand"},
                      Problem{"((z*z)+(-c))", 9, "a negation inside the right operand"},
                      Problem{"(z*((-z)+c))", 6, "a negation inside the right operand"},
                      Problem{"(c-(-z)²)", 5, "a negation inside the right operand"},
                      Problem{"(z^c)", 4, "an exponent that may be complex"},
                      Problem{"((z^(c+1))+c)", 5, "an exponent that may be complex"},
                      Problem{"(z^i)", 4, "an imaginary exponent"},
                      Problem{"(z^(x*y))", 4, "an imaginary exponent"},
                      // The first fault by position.
                      Problem{"((z^c)+(2*3))", 5, "complex"}));

struct Hint {
    const char* text;
    const char* hint;
};

class FormulaHint : public ::testing::TestWithParam<Hint> {};

// Where the text can be mended, the hint is the mended text.
TEST_P(FormulaHint, MendsTheText) {
    const auto checked = check_formula(GetParam().text);
    ASSERT_TRUE(checked.problem);
    EXPECT_EQ(checked.problem->hint, GetParam().hint);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormulaHint,
    ::testing::Values(Hint{"z*z+c", "((z*z)+c)"}, Hint{"(z*z+c)", "((z*z)+c)"}, Hint{"z+c*z", "(z+(c*z))"},
                      Hint{"z^2+c", "((z^2)+c)"}, Hint{"(zz+c)", "((z*z)+c)"}, Hint{"z²+c", "(z²+c)"},
                      Hint{"z²", "(z²)"}, Hint{"(z+c)²", "((z+c)²)"}, Hint{"(z²³+c)", "((z²)³+c)"},
                      Hint{"(z*z) ", "(z*z)"}, Hint{"((z*z)+c", "((z*z)+c)"}, Hint{"(z×z)", "(z*z)"},
                      Hint{"(Z*Z)", "(z*z)"}, Hint{"(2*3)", "6"}, Hint{"(2+(3*z))", "((3*z)+2)"},
                      Hint{"(z^(1/2))", "(z^0.5)"}, Hint{"((z*z)+(-c))", "((z*z)-c)"},
                      Hint{"(z*(-z))", "(-(z*z))"}, Hint{"(z^c)", "(z^a)"}, Hint{"(z+c)(z-c)", "((z+c)*(z-c))"},
                      Hint{"()", "((z*z)+c)"}));

// A hint never changes the value of a number that was typed: a number in
// exponent form is written out (or, too long for that, no mend is made),
// two numbers never run together, and numbers are replaced by their
// result only where it is exact.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FormulaHint,
    ::testing::Values(Hint{"(z^1e308)", "((z*z)+c)"}, Hint{"((z*z)+1e5)", "((z*z)+100000)"},
                      Hint{"((z*z)+2.5E-3)", "((z*z)+0.0025)"}, Hint{"((z*z)+1.25e+2)", "((z*z)+125)"},
                      Hint{"((z*z)+0.5e1)", "((z*z)+5)"}, Hint{"((z*z)+1e-80)", "((z*z)+c)"},
                      Hint{"(z*1,5)", "((z*1)*5)"}, Hint{"(z^(1/3))", "((z*z)+c)"},
                      Hint{"((z*z)+(0.5+0.25))", "((z*z)+0.75)"}, Hint{"((z*z)+(0.1*0.2))", "((z*z)+0.02)"},
                      Hint{"((z*z)+(1/8))", "((z*z)+0.125)"},
                      // Other blanks become spaces; what shows nothing goes.
                      Hint{"(z\u00a0+c)", "(z+c)"}, Hint{"((z*z)+1\u200b5)", "((z*z)+15)"}));

TEST(FormulaText, SeventyEightBytesFitAndSeventyNineDoNot) {
    std::string text = "(z+";
    while (text.size() < 77) text += "2";
    text += ")";
    EXPECT_FALSE(check_formula(text).problem) << text.size();
    // Two-byte superscripts count one byte each once converted.
    std::string cubes = "z";
    for (int i = 0; i < 25; ++i) cubes = "(" + cubes + "³)";
    cubes = "(" + cubes + ")";
    const auto fits = check_formula(cubes);
    EXPECT_GT(cubes.size(), 100u);
    EXPECT_EQ(fits.bytes.size(), 78u);
    EXPECT_FALSE(fits.problem) << fits.problem->message;
    const auto too_long = check_formula(text.substr(0, 77) + "2)");
    ASSERT_TRUE(too_long.problem);
    EXPECT_EQ(too_long.problem->column, 79u);
    EXPECT_NE(too_long.problem->message.find("79 bytes"), std::string::npos);
    EXPECT_FALSE(check_formula(too_long.problem->hint).problem);
}

// A text from a hostile file: refused at once, whatever its nesting.
// Blanks around z in a pair: (   z*z).
std::string spaced(size_t blanks) {
    std::string text(1, '(');
    text.append(blanks, ' ');
    text.append("z*z)");
    return text;
}

TEST(FormulaText, HugeTextsAreRefusedWithAPassingHint) {
    std::string nested(100000, '(');
    nested.push_back('z');
    nested.append(100000, ')');
    for (const std::string& text : {std::string(1 << 20, '('), nested, spaced(300)}) {
        const auto checked = check_formula(text);
        ASSERT_TRUE(checked.problem);
        EXPECT_EQ(checked.problem->column, 79u);
        EXPECT_FALSE(check_formula(checked.problem->hint).problem) << checked.problem->hint;
    }
    // Blanks go when the text is mended.
    EXPECT_EQ(check_formula(spaced(100)).problem->hint, "(z*z)");
}

// ---- What passes computes what it shows --------------------------------

// A random expression, written out with random blanks, and the steps it
// stands for in the module's order of evaluation.
struct Written {
    std::string text;
    std::vector<std::string> steps;  // module bytes; "neg" for a negation
};

class Writer {
public:
    explicit Writer(uint32_t seed) : random_(seed) {}

    Written formula() {
        Written w;
        operand(w, 0);
        // A lone superscripted operand needs the enclosing pair.
        if (w.text.size() > 1 && w.text.front() != '(') w.text = "(" + w.text + ")";
        return w;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    void blank(Written& w) {
        if (pick(6) == 0) w.text += ' ';
    }

    void operand(Written& w, int depth) {
        const int kind = depth >= 4 ? pick(2) : pick(5);
        if (kind == 0) {
            const char letter = "zcxyabin"[pick(8)];
            w.text += letter;
            w.steps.emplace_back(1, letter);
        } else if (kind == 1) {
            static const char* const numbers[] = {"2", "3", "0.5", ".25", "3.", "10", "1.5", "0"};
            const std::string number = numbers[pick(8)];
            w.text += number;
            w.steps.push_back(number);
        } else if (kind == 2 && pick(3) == 0) {
            w.text += '(';
            blank(w);
            w.text += '-';
            blank(w);
            operand(w, depth + 1);
            blank(w);
            w.text += ')';
            w.steps.push_back("neg");
        } else {
            const char op = "+-*/^"[pick(5)];
            w.text += '(';
            blank(w);
            operand(w, depth + 1);
            blank(w);
            w.text += op;
            blank(w);
            operand(w, depth + 1);
            blank(w);
            w.text += ')';
            w.steps.emplace_back(1, op);
        }
        if (pick(8) == 0) {
            const bool square = pick(2) == 0;
            w.text += square ? "²" : "³";
            w.steps.emplace_back(1, static_cast<char>(square ? 178 : 179));
        }
    }

    std::mt19937 random_;
};

// Runs a prepared text on the module's evaluator.
complex_value run(const std::string& prepared, const render_params& p, complex_value z, complex_value c) {
    std::memset(form, 0, sizeof form);
    std::memcpy(form, prepared.data(), prepared.size());
    return perform_formula(&p, z.re, z.im, c.re, c.im);
}

// Whether the module's power of a by b is the complex power a^b, to
// rounding: its exponent's imaginary part is not dropped.
bool is_complex_power(complex_value a, complex_value b, complex_value got) {
    const std::complex<double> want = std::pow(std::complex<double>(a.re, a.im), std::complex<double>(b.re, b.im));
    if (!std::isfinite(std::abs(want)) || std::abs(want) < 1e-150 || (a.re == 0.0 && a.im == 0.0)) return true;
    return std::abs(std::complex<double>(got.re, got.im) - want) <= 1e-9 * std::abs(want);
}

// The value of the written expression, one step at a time, each operation
// done by the module's evaluator on its two operands alone; every power is
// also checked against the complex power.
complex_value meant(const Written& w, const render_params& p, complex_value z, complex_value c) {
    std::vector<complex_value> stack;
    auto pop = [&] {
        const complex_value top = stack.back();
        stack.pop_back();
        return top;
    };
    for (const std::string& step : w.steps) {
        const unsigned char first = static_cast<unsigned char>(step[0]);
        if (step == "neg") {
            stack.push_back(run("zc-", p, {0.0, 0.0}, pop()));
        } else if (step.size() == 1 && std::strchr("+-*/^", first)) {
            const complex_value b = pop(), a = pop();
            stack.push_back(run(std::string("zc") + step, p, a, b));
            if (first == '^') {
                EXPECT_TRUE(is_complex_power(a, b, stack.back()))
                    << w.text << ": (" << a.re << ", " << a.im << ")^(" << b.re << ", " << b.im << ")";
            }
        } else if (first == 178 || first == 179) {
            stack.push_back(run(std::string("z") + step, p, pop(), {0.0, 0.0}));
        } else {
            stack.push_back(run(step, p, z, c));  // a letter or a number
        }
    }
    return stack.back();
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

TEST(FormulaText, WhatPassesComputesWhatItShows) {
    render_params p{};
    p.fractal_type = 6;
    p.formula_mode = 2;  // prepares `form` and renders nothing
    p.power = 3;
    const complex_value points[][2] = {{{0.3, -0.7}, {-0.4, 0.6}}, {{1.1, 0.4}, {0.25, -1.5}},
                                       {{-0.2, 0.9}, {2.0, 0.0}}};
    Writer writer(20261221);
    int accepted = 0, refused = 0;
    for (int n = 0; n < 4000; ++n) {
        const Written w = writer.formula();
        const auto checked = check_formula(w.text);
        if (checked.bytes.size() > TAVRIN_FORMULA_MAX) continue;
        if (checked.problem) {
            ++refused;
            EXPECT_FALSE(check_formula(checked.problem->hint).problem) << w.text << " -> " << checked.problem->hint;
            continue;
        }
        ++accepted;
        // The check read the expression it was written from...
        std::vector<std::string> read;
        for (const FormulaStep& step : checked.steps)
            read.push_back(step.kind == FormulaStep::Kind::Negate ? "neg" : step.text);
        ASSERT_EQ(read, w.steps) << w.text;
        // ...and the module prepares and computes exactly that.
        std::memset(p.formula_text, 0, sizeof p.formula_text);
        std::memcpy(p.formula_text, checked.bytes.data(), checked.bytes.size());
        formula(&p);
        const std::string prepared(form);
        std::string joined;
        for (const FormulaStep& step : checked.steps) joined += step.text;
        ASSERT_EQ(prepared, joined) << w.text;
        for (const auto& point : points) {
            const complex_value got = run(prepared, p, point[0], point[1]);
            const complex_value want = meant(w, p, point[0], point[1]);
            ASSERT_TRUE(same(got.re, want.re) && same(got.im, want.im))
                << w.text << " at z = (" << point[0].re << ", " << point[0].im << "): (" << got.re << ", " << got.im
                << ") instead of (" << want.re << ", " << want.im << ")";
        }
    }
    // Both kinds in good number, or the test proves little.
    EXPECT_GT(accepted, 500);
    EXPECT_GT(refused, 500);
}

// Random texts over the language's characters and a few strangers: the
// check never fails to give a position inside the text and a passing hint.
TEST(FormulaText, EveryHintPasses) {
    std::mt19937 random(7);
    const std::vector<std::string> alphabet = {"(", "(", ")", ")", "z", "c", "x", "i", "n", "2", "3", ".",
                                               "+", "-", "*", "/", "^", " ", "²", "³", "Z", "×", "é", ","};
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        const int length = std::uniform_int_distribution<int>(0, 24)(random);
        for (int k = 0; k < length; ++k)
            text += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        const auto checked = check_formula(text);
        if (!checked.problem) continue;
        EXPECT_GE(checked.problem->column, 1u) << text;
        EXPECT_FALSE(check_formula(checked.problem->hint).problem) << text << " -> " << checked.problem->hint;
    }
}

}  // namespace
