// Formula texts as a person types them: converted to the module's bytes
// and checked before anything is rendered. The module takes any text and
// renders something; the host refuses texts that cannot mean what their
// author wanted, and says where the problem is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::host {

struct FormulaProblem {
    std::string message;
    size_t column;  // 1-based, in characters of the typed text
};

struct CheckedFormula {
    std::string bytes;  // the text for formula_text; ² and ³ are bytes 178 and 179
    std::optional<FormulaProblem> problem;
};

// Converts UTF-8 ² and ³ to bytes 178 and 179 and checks: only characters
// of the formula language, at most 78 bytes, balanced parentheses, and the
// whole text one token or one parenthesised group.
CheckedFormula check_formula(std::string_view typed);

// The module's bytes back to UTF-8, for files and messages.
std::string formula_to_utf8(std::string_view bytes);

// "PLACE: <message>" with the text and a caret under the column; a long or
// unprintable text is shown as a short excerpt around the column.
std::string describe_problem(std::string_view typed, const FormulaProblem& problem,
                             std::string_view place = "--formula");

}  // namespace tavrin::host
