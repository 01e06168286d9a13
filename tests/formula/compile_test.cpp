// What the formula compiler emits: prepared texts and the accumulator
// programs they become, written out one instruction per line, and the
// decoder every reader of a prepared text shares.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "formula/formula_internal.h"
#include "formula/formula_program.h"
#include "tavrin.h"
#include "tavrin_formula.h"

namespace {

using namespace tavrin::formula_detail;

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Spilled stack entry sN, or the prologue's result kN, from either of its rows.
std::string slot(uint8_t row) {
    char text[8];
    if (row >= kRowKept) std::snprintf(text, sizeof text, "k%d", (row - kRowKept) / 2);
    else std::snprintf(text, sizeof text, "s%d", (row - kRowSlots) / 2);
    return text;
}

// An operand as the program names it: acc, z, c, a constant, one part of z
// or c, i, a spilled stack entry sN, or a result kN the prologue keeps.
std::string operand(const Program& p, Kind kind, const Operand& o) {
    switch (kind) {
        case Kind::Acc: return "acc";
        case Kind::Z: return "z";
        case Kind::C: return "c";
        case Kind::Held: return "h";
        case Kind::Rows: break;
    }
    auto row = [&](uint8_t r) -> std::string {
        if (r == kRowZero) return "0";
        if (r == kRowOne) return "1";
        if (r == kRowZr) return "zr";
        if (r == kRowZi) return "zi";
        if (r == kRowCr) return "cr";
        if (r == kRowCi) return "ci";
        if (r < kRowSlots) return number(p.constants[r - kRowConstants]);
        return slot(r).append((r - kRowSlots) % 2 ? ".im" : ".re");
    };
    static_assert(kRowKept % 2 == kRowSlots % 2);
    if (o.re >= kRowSlots && o.im == o.re + 1 && (o.re - kRowSlots) % 2 == 0) return slot(o.re);
    if (o.im == kRowZero && o.re >= kRowConstants && o.re < kRowSlots) return row(o.re);
    std::string pair = "(";
    return pair.append(row(o.re)).append(", ").append(row(o.im)).append(")");
}

std::string listing(const Program& p) {
    static const char* const kNames[] = {"add", "sub", "mul", "div", "square", "cube", "whole", "pow", "spill"};
    std::string out;
    for (int j = 0; j < p.length; ++j) {
        const Instruction& in = p.code[j];
        const Op op = op_of(in.key);
        if (op == Op::Start) {
            EXPECT_EQ(j + 1, p.entry);
            out += "| ";
            continue;
        }
        const Kind ka = first_kind(in.key);
        const Kind kb = second_kind(in.key);
        out += kNames[static_cast<int>(op)];
        out += ' ';
        switch (op) {
            case Op::Spill: out += operand(p, in.a.kind, in.a); break;
            case Op::Square:
            case Op::Cube: out += operand(p, ka, in.a); break;
            case Op::WholePower: out.append(operand(p, ka, in.a)).append(", ").append(std::to_string(in.k)); break;
            // The lane-by-lane rule reads its operands by place, whatever the key says.
            case Op::Power: out.append(operand(p, in.a.kind, in.a)).append(", ").append(operand(p, in.b.kind, in.b)); break;
            default: out.append(operand(p, ka, in.a)).append(", ").append(operand(p, kb, in.b)); break;
        }
        out += "; ";
    }
    out += "-> ";
    return out.append(operand(p, p.result().kind, p.result()));
}

std::string compiled(const std::string& text, int16_t power) {
    EXPECT_TRUE(prepare_form(text.c_str())) << text;
    Program program;
    compile_form(form, power, &program);
    return listing(program);
}

// The typed text with each UTF-8 superscript two and three turned into the
// byte of its sign, as a host sends them.
std::string with_signs(std::string text) {
    for (auto [typed, sign] : {std::pair{"\u00B2", TAVRIN_SQUARE_SIGN}, std::pair{"\u00B3", TAVRIN_CUBE_SIGN}}) {
        for (size_t at; (at = text.find(typed)) != std::string::npos;)
            text.replace(at, 2, 1, static_cast<char>(sign));
    }
    return text;
}

struct Emitted {
    const char* text;
    int16_t power;
    const char* program;
};

TEST(FormulaCompiler, EmitsTheseProgramsForTheseTexts) {
    const Emitted cases[] = {
        // Each result goes to the accumulator; operands are read in place.
        {"((z*z)+c)", 2, "mul z, z; add acc, c; -> acc"},
        {"((z^2)+c)", 2, "square z; add acc, c; -> acc"},
        {"((z^2.0)+c)", 2, "square z; add acc, c; -> acc"},
        {"((z^3)-c)", 2, "cube z; sub acc, c; -> acc"},
        {"(z\u00B2+c)", 2, "square z; add acc, c; -> acc"},
        {"((z\u00B2)\u00B3)", 2, "square z; cube acc; -> acc"},
        // Whole exponents known when compiling: closed forms up to 3, then
        // products; n is the block's power.
        {"((z^7)+c)", 2, "whole z, 7; add acc, c; -> acc"},
        {"(z^0)", 2, "whole z, 0; -> acc"},
        {"((z^n)+c)", 9, "whole z, 9; add acc, c; -> acc"},
        {"((z^n)+c)", 3, "cube z; add acc, c; -> acc"},
        // Fractional, variable and very large exponents: the rule lane by lane.
        {"((z^.5)+c)", 2, "pow z, 0.5; add acc, c; -> acc"},
        {"((z^c)+c)", 2, "pow z, c; add acc, c; -> acc"},
        {"(z^32768)", 2, "pow z, 32768; -> acc"},
        // A result still needed when a newer one arrives is held in
        // registers, or moves to its slot while another is held.
        {"((z*c)-(c/z))", 2, "mul z, c; spill h; div c, z; sub h, acc; -> acc"},
        {"(((z+c)*(z-c))+c)", 2, "add z, c; spill h; sub z, c; mul h, acc; add acc, c; -> acc"},
        {"((z\u00B3)/(z-1.5))", 2, "cube z; spill h; sub z, 1.5; div h, acc; -> acc"},
        {"(((z^2)*(z^3))/((z^4)-(z*c)))", 2,
         "square z; spill h; cube z; mul h, acc; spill h; whole z, 4; spill s1; mul z, c; sub s1, acc; "
         "div h, acc; -> acc"},
        {"(((z^2)*(z^3))/((z^4)-(c^2)))", 2,
         "square c; spill k0; | square z; spill h; cube z; mul h, acc; spill h; whole z, 4; sub acc, k0; "
         "div h, acc; -> acc"},
        // Parts of z and c, i and the constants are rows.
        {"((x*y)+(a*i))", 2, "mul (cr, 0), (0, 1); spill k0; | mul (zr, 0), (0, zi); add acc, k0; -> acc"},
        // What reads no z goes to the prologue, run before the steps; a
        // result there takes the rows of an operand it reads there.
        {"((z^2)+(c*c))", 2, "mul c, c; spill k0; | square z; add acc, k0; -> acc"},
        {"(((c*c)+(c^0.5))+z)", 2, "mul c, c; spill k0; pow c, 0.5; spill k1; add k0, k1; spill k0; | add k0, z; -> acc"},
        {"((z^(2*i))+(c*3))", 2, "mul 2, (0, 1); spill k0; mul c, 3; spill k1; | pow z, k0; add acc, k1; -> acc"},
        {"(c*c)", 2, "mul c, c; spill k0; | -> k0"},
        // Two results kept at once at the same depth of the stack each have rows of their own.
        {"((z+((c*c)+z))+(c*2))", 2, "mul c, c; spill k0; mul c, 2; spill k1; | add k0, z; add z, acc; add acc, k1; -> acc"},
        {"((z*2.5)+b)", 2, "mul z, 2.5; add acc, (0, ci); -> acc"},
        // Numbers digit by digit, every point restarting the fraction.
        {"((1.2.5*z)+0.1)", 2, "mul 1.7, z; add acc, 0.10000000000000001; -> acc"},
        // A missing operand is (0, 0); a byte without a meaning is skipped.
        {"(-z)", 2, "sub (0, 0), z; -> acc"},
        {"((z^-2)+c)", 2, "sub (0, 0), z; square acc; add acc, c; -> acc"},
        {"((z*Q)+c)", 2, "mul (0, 0), z; add acc, c; -> acc"},
        {"", 2, "-> (0, 0)"},
        {"z", 2, "-> z"},
        // Texts that never close into one group run as they stand.
        {"((z^2)+c))", 2, "square z; add acc, c; -> acc"},
        {"((z^(1+1))+c)", 2, "add z, 11; pow (0, 0), acc; add acc, c; -> acc"},
    };
    for (const Emitted& e : cases) {
        const std::string text = with_signs(e.text);
        EXPECT_EQ(compiled(text, e.power), e.program) << "text " << e.text << ", power " << e.power;
    }
}

// Sixteen results wait in the prologue's rows at once; the seventeenth
// has none left and is computed at every step, as if it read z.
TEST(FormulaCompiler, ThePrologueKeepsAtMostSixteenResultsAtOnce) {
    std::string text;
    for (int j = 0; j < 17; ++j) text += "c\u00B2";
    text += std::string(16, '+') + "z+";
    const std::string listing = compiled(with_signs(text), 2);
    const size_t bar = listing.find("| ");
    ASSERT_NE(bar, std::string::npos) << listing;
    auto count = [](std::string_view s, std::string_view what) {
        int n = 0;
        for (size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
        return n;
    };
    const std::string_view prologue = std::string_view(listing).substr(0, bar);
    const std::string_view step = std::string_view(listing).substr(bar);
    EXPECT_EQ(count(prologue, "square c; spill k"), 16) << listing;
    EXPECT_EQ(count(prologue, "k15;"), 1) << listing;
    EXPECT_EQ(count(step, "square c;"), 1) << listing;
}

// Which programs run as the fixed step z <- A(z, z) + c, which as
// z <- A(z, z) + R with R computed from c alone (given as the listing of
// R's program), and which stay programs: near misses differ in the
// operator, an operand, the order that matters, or an instruction more.
TEST(FormulaCompiler, PicksThePowersOfZPlusCOrPlusAPartWithoutZ) {
    enum Runs { Program_, PlusC, PlusAddend };
    struct Case {
        const char* text;
        int16_t power;
        Runs runs;
        Op op;
        uint32_t k;
        const char* addend;
    };
    const Case cases[] = {
        {"((z^2)+c)", 2, PlusC, Op::Square, 0, ""},
        {"(z\u00B2+c)", 2, PlusC, Op::Square, 0, ""},
        {"(c+(z^2))", 2, PlusC, Op::Square, 0, ""},
        {"((z^3)+c)", 2, PlusC, Op::Cube, 0, ""},
        {"((z^7)+c)", 2, PlusC, Op::WholePower, 7, ""},
        {"((z^n)+c)", 5, PlusC, Op::WholePower, 5, ""},
        {"((z^0)+c)", 2, PlusC, Op::WholePower, 0, ""},
        {"((z*z)+c)", 2, PlusC, Op::Multiply, 0, ""},
        {"(c+(z*z))", 2, PlusC, Op::Multiply, 0, ""},
        {"((z^2)+(c*1))", 2, PlusAddend, Op::Square, 0, "mul c, 1; spill k0; -> k0"},
        {"((c*c)+(z^3))", 2, PlusAddend, Op::Cube, 0, "mul c, c; spill k0; -> k0"},
        {"((z^5)+((c^0.5)-(a*i)))", 2, PlusAddend, Op::WholePower, 5,
         "pow c, 0.5; spill k0; mul (cr, 0), (0, 1); spill k1; sub k0, k1; spill k0; -> k0"},
        {"((z*z)+0.25)", 2, PlusAddend, Op::Multiply, 0, "-> 0.25"},
        {"((z^2)+b)", 2, PlusAddend, Op::Square, 0, "-> (0, ci)"},
        {"((z^2)-c)", 2, Program_, Op::Add, 0, ""},
        {"((z^2)-(c*c))", 2, Program_, Op::Add, 0, ""},
        {"((z^2)+z)", 2, Program_, Op::Add, 0, ""},
        {"((z^2)+x)", 2, Program_, Op::Add, 0, ""},
        {"((c^2)+c)", 2, Program_, Op::Add, 0, ""},
        {"((z*c)+c)", 2, Program_, Op::Add, 0, ""},
        {"((z^2.5)+c)", 2, Program_, Op::Add, 0, ""},
        {"((z^2.5)+(c*c))", 2, Program_, Op::Add, 0, ""},
        {"(((z^2)+c)+0)", 2, Program_, Op::Add, 0, ""},
        {"((z^2)+(c+(0*z)))", 2, Program_, Op::Add, 0, ""},
        {"(z^2)", 2, Program_, Op::Add, 0, ""},
        {"z", 2, Program_, Op::Add, 0, ""},
    };
    for (const Case& e : cases) {
        const std::string text = with_signs(e.text);
        ASSERT_TRUE(prepare_form(text.c_str())) << e.text;
        Program program, addend;
        compile_form(form, e.power, &program);
        Op op = Op::Add;
        uint32_t k = 0;
        const bool plus_c = power_plus_c(program, &op, &k);
        const bool plus_addend = !plus_c && power_plus_addend(program, &op, &k, &addend);
        EXPECT_EQ(plus_c, e.runs == PlusC) << e.text;
        EXPECT_EQ(plus_addend, e.runs == PlusAddend) << e.text;
        EXPECT_EQ(op, e.op) << e.text;
        EXPECT_EQ(k, e.k) << e.text;
        if (plus_addend) {
            EXPECT_EQ(listing(addend), e.addend) << e.text;
            EXPECT_FALSE(addend.reads_z_rows) << e.text;
        }
    }
}

// Every byte's meaning: the alphabet the evaluator, the compiler and a
// host's check all read through one decoder.
TEST(FormulaDecoder, NamesEveryByteOfTheAlphabetAndNothingElse) {
    const std::pair<unsigned char, tavrin_symbol> alphabet[] = {
        {'.', TAVRIN_SYM_POINT},      {'z', TAVRIN_SYM_Z},         {'c', TAVRIN_SYM_C},
        {'x', TAVRIN_SYM_Z_RE},       {'y', TAVRIN_SYM_Z_IM},      {'a', TAVRIN_SYM_C_RE},
        {'b', TAVRIN_SYM_C_IM},       {'i', TAVRIN_SYM_I},         {'n', TAVRIN_SYM_POWER},
        {'+', TAVRIN_SYM_ADD},        {'-', TAVRIN_SYM_SUBTRACT},  {'*', TAVRIN_SYM_MULTIPLY},
        {'/', TAVRIN_SYM_DIVIDE},     {'^', TAVRIN_SYM_RAISE},     {178, TAVRIN_SYM_SQUARE},
        {179, TAVRIN_SYM_CUBE},       {'(', TAVRIN_SYM_OPEN},      {')', TAVRIN_SYM_CLOSE},
        {' ', TAVRIN_SYM_BLANK},
    };
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<unsigned char>(byte);
        tavrin_symbol want = b >= '0' && b <= '9' ? TAVRIN_SYM_DIGIT : TAVRIN_SYM_NONE;
        for (const auto& [ch, symbol] : alphabet)
            if (ch == b) want = symbol;
        EXPECT_EQ(tavrin_decode(b), want) << "byte " << byte;
        EXPECT_EQ(tavrin_is_number_byte(b) != 0, want == TAVRIN_SYM_DIGIT || want == TAVRIN_SYM_POINT) << byte;
        EXPECT_EQ(tavrin_is_binary_operation(want) != 0, std::string_view("+-*/^").find(static_cast<char>(b)) !=
                                                             std::string_view::npos && b != 0)
            << byte;
        EXPECT_EQ(tavrin_is_operand(want) != 0, std::string_view("zcxyabin").find(static_cast<char>(b)) !=
                                                    std::string_view::npos && b != 0)
            << byte;
        EXPECT_EQ(tavrin_is_sign(want) != 0, b == TAVRIN_SQUARE_SIGN || b == TAVRIN_CUBE_SIGN) << byte;
    }
    static_assert(tavrin_decode(TAVRIN_SQUARE_SIGN) == TAVRIN_SYM_SQUARE, "usable when compiling");
}

}  // namespace
