/*
 * Checks a typed formula and words its faults for display. check_formula decodes the text with
 * typed_chars, gathers the language's bytes, and passes them to analyse once no foreign character
 * was met. A fault from either stage becomes a FormulaProblem with a hint; without one, the steps
 * move into the result. describe_problem later joins the typed text and that problem into the
 * message shown.
 */
#include "settings/formula_text.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "settings/formula_hint.h"
#include "settings/formula_tree.h"
#include "settings/value_parsing.h"

namespace tavrin::host {

namespace {

using namespace formula_tree;

// "U+00A0".
std::string code_point_name(uint32_t cp) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
    return name;
}

bool is_digit(const TypedChar& ch) { return ch.byte >= '0' && ch.byte <= '9'; }

// An 'e' between a number and digits: exponent notation, as in 1e5.
bool is_exponent(const std::vector<TypedChar>& chars, size_t k) {
    // A point counts as part of the number before it, so 1.e5 is caught as well as 1e5 and 1e-5;
    // 1e alone has no digit after it and gets the general message.
    if ((chars[k].text != "e" && chars[k].text != "E") || k == 0 || !in_number(chars[k - 1].byte)) return false;
    size_t j = k + 1;
    if (j < chars.size() && (chars[j].byte == '+' || chars[j].byte == '-')) ++j;
    return j < chars.size() && is_digit(chars[j]);
}

// Why the character at k is not the language's. A blank or an invisible
// one is named by its code point: shown, it would pass for a space or for
// nothing.
std::string stranger_message(const std::vector<TypedChar>& chars, size_t k) {
    const TypedChar& ch = chars[k];
    if (is_exponent(chars, k))
        return quoted(ch.text) +
               " is not part of the formula language: numbers are plain decimals, without an exponent (100000, "
               "not 1e5)";
    if (is_other_blank(ch.code_point))
        return code_point_name(ch.code_point) +
               ", a blank other than the space, is not part of the formula language; write blanks as plain "
               "spaces (U+0020)";
    if (is_invisible(ch.code_point))
        return code_point_name(ch.code_point) +
               ", a character that shows nothing, is not part of the formula language; delete it";
    return quoted(excerpt(ch.text, 4)) +
           " is not part of the formula language; use z c x y a b i n, numbers, + - * / ^, ² ³, parentheses and "
           "blanks";
}

}  // namespace

CheckedFormula check_formula(std::string_view typed) {
    CheckedFormula result;
    std::vector<Char> text;
    std::optional<Fault> stranger;
    const std::vector<TypedChar> chars = typed_chars(typed);
    for (size_t k = 0; k < chars.size(); ++k) {
        if (chars[k].byte == 0) {
            if (!stranger) stranger = Fault{chars[k].column, stranger_message(chars, k)};
            continue;
        }
        // The column travels with the byte, because ² takes two typed bytes but one character; a
        // fault found later can still be placed in the typed text.
        text.push_back(Char{chars[k].byte, chars[k].column});
    }
    for (const Char& ch : text) result.bytes.push_back(static_cast<char>(ch.byte));
    Analysis an;
    // With a foreign character left out, the remaining bytes could show grammar faults the typed
    // text does not have, so they are not analysed.
    if (!stranger) an = analyse(text);
    const std::optional<Fault>& fault = stranger ? stranger : an.fault;
    if (fault) {
        // The hint is sought from the typed text, not from result.bytes, which has already lost
        // signs such as × that a mend can replace.
        result.problem = FormulaProblem{fault->message, fault->column, formula_to_utf8(formula_hint(typed))};
        return result;
    }
    result.steps = std::move(an.steps);
    return result;
}

std::string formula_to_utf8(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        // Where char is signed, byte 178 would compare as a negative number and never equal
        // kSquare.
        const auto b = static_cast<unsigned char>(ch);
        if (b == kSquare) out += "²";
        else if (b == kCube) out += "³";
        else out.push_back(ch);
    }
    return out;
}

std::string describe_problem(std::string_view typed, const FormulaProblem& problem, std::string_view place) {
    std::string message = std::string(place) + ": " + problem.message + " (at character " +
                          std::to_string(problem.column) + "); try " + problem.hint;
    // The caret line is only shown under a short text that prints as typed.
    const bool shown_whole = typed.size() <= 120 && excerpt(typed, 120) == typed;
    if (!shown_whole) return message;
    // Columns count from 1: a fault at column 5 gets four spaces. Column 0 is caught because
    // subtracting from it would wrap to a huge size.
    std::string caret(problem.column > 0 ? problem.column - 1 : 0, ' ');
    return message + "\n  " + std::string(typed) + "\n  " + caret + "^";
}

}  // namespace tavrin::host
