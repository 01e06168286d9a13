// The host's check of formula texts: what passes, and where a problem is.
#include "settings/formula_text.h"

#include <gtest/gtest.h>

namespace {

using tavrin::host::check_formula;

TEST(FormulaText, SuperscriptsBecomeModuleBytes) {
    const auto checked = check_formula("((z²+c)³)");
    ASSERT_FALSE(checked.problem);
    // In UTF-8 the superscript two is the bytes C2 B2; the converted text holds the single byte
    // B2, and B3 for the three.
    EXPECT_EQ(checked.bytes, "((z\xB2+c)\xB3)");
    EXPECT_EQ(tavrin::host::formula_to_utf8(checked.bytes), "((z²+c)³)");
}

TEST(FormulaText, AcceptsTokensAndWellFormedGroups) {
    for (const char* text : {"z", "2.5", ".5", "n", "((z*z)+c)", "( (z * z) + c )", "((z+c)²)", "(-z)",
                             "(((z^3)-1)/(3*(z^2)))"})
        EXPECT_FALSE(check_formula(text).problem) << text;
}

struct Problem {
    const char* text;
    // Counted from 1 in characters, not bytes: in "(z²é)" the é begins at the fifth byte but is
    // reported at column 4.
    size_t column;
    const char* message;
};

class FormulaProblem : public ::testing::TestWithParam<Problem> {};

TEST_P(FormulaProblem, IsFoundAtItsColumn) {
    const auto checked = check_formula(GetParam().text);
    ASSERT_TRUE(checked.problem) << GetParam().text;
    EXPECT_EQ(checked.problem->column, GetParam().column);
    EXPECT_NE(checked.problem->message.find(GetParam().message), std::string::npos) << checked.problem->message;
}

// An unclosed group is reported at its opening bracket, so "(z*(z+c)" gives column 1: the inner
// group is closed and the outer one is not.
INSTANTIATE_TEST_SUITE_P(
    Table, FormulaProblem,
    ::testing::Values(Problem{"", 1, "empty"}, Problem{"((z*z)+c", 1, "never closed"},
                      Problem{"(z*(z+c)", 1, "never closed"}, Problem{"(z*z))", 6, "no matching '('"},
                      Problem{")z(", 1, "no matching '('"}, Problem{"(z*z)+c", 6, "after the outermost group"},
                      Problem{"(z*z) ", 6, "a blank after"}, Problem{" (z*z)", 1, "a blank before"},
                      Problem{"z²+c", 2, "write (z²+c)"}, Problem{"2.5z", 4, "several tokens"},
                      Problem{"(z²é)", 4, "'é' is not part"}, Problem{"(z,c)", 3, "',' is not part"}));

TEST(FormulaText, SeventyEightBytesFitAndSeventyNineDoNot) {
    // Padded with digits to 77 bytes, so the closing bracket makes exactly 78 and the number stays
    // a single token.
    std::string text = "(z+";
    while (text.size() < 77) text += "2";
    text += ")";
    EXPECT_FALSE(check_formula(text).problem) << text.size();
    // Two-byte superscripts count one byte each once converted.
    std::string squares = "(z";
    // 2 + 75 + 1 gives 78 bytes after conversion, though the UTF-8 text is 153 bytes long.
    for (int i = 0; i < 75; ++i) squares += "²";
    squares += ")";
    EXPECT_FALSE(check_formula(squares).problem);
    // 77 bytes plus "2)" make 79, and the reported column is the first one beyond the limit.
    const auto too_long = check_formula(text.substr(0, 77) + "2)");
    ASSERT_TRUE(too_long.problem);
    EXPECT_EQ(too_long.problem->column, 79u);
    EXPECT_NE(too_long.problem->message.find("79 bytes"), std::string::npos);
}

}  // namespace
