// What the preparation leaves in `form`: the postfix text, then NULs up to
// one byte past the original text's NUL.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "formula_request.h"
#include "tavrin.h"

namespace {

using tavrin::testing::BlockFixture;
using tavrin::testing::formula_request;
using tavrin::testing::kUntouchedMean;

// Prepares `text` through the entry point with a formula_mode that renders
// nothing, and returns form[0 .. length + 1].
std::string prepared_form(const std::string& text) {
    BlockFixture fixture(2, 2, 2);
    render_params& p = formula_request(fixture, text, 2);
    iTavrin0(&p);
    EXPECT_TRUE(fixture.nothing_written()) << text;
    EXPECT_EQ(p.mean_iter, kUntouchedMean) << text;
    return std::string(form, text.size() + 2);
}

std::string with_nuls(const std::string& prepared, size_t text_length) {
    return prepared + std::string(text_length + 2 - prepared.size(), '\0');
}

struct Case {
    const char* text;
    const char* prepared;
};

void expect_prepared(const std::string& text, const std::string& prepared) {
    EXPECT_EQ(prepared_form(text), with_nuls(prepared, text.size())) << "text: " << text;
}

TEST(FormulaPreparation, WellFormedTextsBecomePostfix) {
    const Case cases[] = {
        {"z", "z"},
        {"2.5", "2.5"},
        {".5", ".5"},
        {"n", "n"},
        {"", ""},
        {"((z*z)+c)", "zz*c+"},
        {"((z^2)+c)", "z2^c+"},
        {"(z\xB2+c)", "z\xB2" "c+"},
        {"(z\xB3+c)", "z\xB3" "c+"},
        {"((z^n)+c)", "zn^c+"},
        {"((z+c)*(z-c))", "zc+zc-*"},
        {"(z+(z+c))", "zzc++"},
        {"(((z^3)-1)/(3*(z^2)))", "z3^1-3z2^*/"},
        {"((12.5+z)*.25)", "12.5z+.25*"},
    };
    for (const Case& c : cases) expect_prepared(c.text, c.prepared);
}

TEST(FormulaPreparation, BlanksInsideTheOutermostGroupVanish) {
    expect_prepared("( (z * z) + c )", "zz*c+");
    expect_prepared("(z+c" + std::string(73, ' ') + ")", "zc+");  // 78 characters
}

TEST(FormulaPreparation, OnlyTheFirstOperatorOfAGroupMoves) {
    expect_prepared("(z*z+c)", "zz+c*");
    expect_prepared("(-z)", "z-");
}

TEST(FormulaPreparation, GroupsWithoutOperatorLoseTheirParentheses) {
    expect_prepared("((z))", "z");
    expect_prepared("((z+c)\xB2)", "zc+\xB2");
}

TEST(FormulaPreparation, NumbersThatMeetMerge) {
    expect_prepared("(2*3)", "23*");
    expect_prepared("(2+(3*z))", "23z*+");
    expect_prepared("((2*z)+3)", "2z*3+");
}

TEST(FormulaPreparation, CharactersWithoutARoleAreCarriedThrough) {
    expect_prepared("((z*Z)+c)", "zZ*c+");
    expect_prepared("((z*\t)+c)", "z\t*c+");
}

// Texts the passes never close into one group end at the first pass that
// rewrites nothing and are used as they stand after blank removal.
TEST(FormulaPreparation, TextsThatNeverCloseAreUsedAsTheyStand) {
    const Case cases[] = {
        {"(z*z)+c", "zz*+c"},
        {"z\xB2", "z\xB2"},
        {"((z+c)", "(zc+"},
        {"(z+c))", "zc+)"},
        {" (z+c)", "zc+"},
        {"(z+c) ", "zc+"},
        {")(z+c", ")(z+c"},
        {"(((((", "((((("},
        {"))(z)", "))z"},
    };
    for (const Case& c : cases) expect_prepared(c.text, c.prepared);
}

TEST(FormulaPreparation, A78CharacterTextFitsWithBothNuls) {
    const std::string digits(78, '7');
    EXPECT_EQ(prepared_form(digits), digits + std::string(2, '\0'));
}

// A text that cannot take its two NULs in `form` is refused as a whole:
// nothing is rendered and `form` keeps what it held.
TEST(FormulaPreparation, LongerTextsAreRefusedAndChangeNothing) {
    for (size_t length : {79u, 80u}) {
        std::memset(form, 'q', sizeof form);
        BlockFixture fixture(3, 2, 3);
        render_params& p = formula_request(fixture, "");
        // 80 characters leave formula_text without a NUL at all.
        std::memset(p.formula_text, 'z', length);
        for (int16_t mode : {0, 1}) {
            p.formula_mode = mode;
            iTavrin0(&p);
            EXPECT_TRUE(fixture.nothing_written()) << length;
            EXPECT_EQ(p.mean_iter, kUntouchedMean) << length;
            EXPECT_EQ(std::string(form, sizeof form), std::string(sizeof form, 'q')) << length;
        }
    }
}

TEST(FormulaPreparation, OtherModesPrepareButRenderNothing) {
    for (int16_t mode : {2, -1, 32767}) {
        BlockFixture fixture(3, 2, 3);
        render_params& p = formula_request(fixture, "((z^2)+c)", mode);
        std::memset(form, 'q', sizeof form);
        iTavrin0(&p);
        EXPECT_TRUE(fixture.nothing_written()) << mode;
        EXPECT_EQ(p.mean_iter, kUntouchedMean) << mode;
        EXPECT_STREQ(form, "z2^c+") << mode;
    }
}

}  // namespace

namespace {

// A host may end the block right after the text's NUL; under
// AddressSanitizer a read past it fails this test.
TEST(FormulaPreparation, ReadsTheTextNoFurtherThanItsNul) {
    const char text[] = "((z^2)+c)";
    const size_t size = offsetof(render_params, formula_text) + sizeof text;
    std::vector<unsigned char> storage(size);
    auto* p = reinterpret_cast<render_params*>(storage.data());
    p->fractal_type = 6;
    p->formula_mode = 2;
    std::memcpy(storage.data() + offsetof(render_params, formula_text), text, sizeof text);
    iTavrin0(p);
    EXPECT_STREQ(form, "z2^c+");
}

}  // namespace
