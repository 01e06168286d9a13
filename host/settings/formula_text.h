// Formula texts as a person types them: converted to the module's bytes
// and checked before anything is rendered. The module takes any text and
// renders something; the host refuses every text that is not one
// well-formed, fully parenthesised expression, and every text that the
// module would compute into something else than what it looks like.
//
// Accepted, with blanks anywhere inside the outermost parentheses:
//   formula  := token | group            (nothing before or after, no blank)
//   token    := letter | number          (a single token needs no parentheses)
//   group    := '(' operand ')'          (one operand: the parentheses vanish)
//             | '(' operand op operand ')'
//             | '(' '-' operand ')'      (negation)
//   operand  := (letter | number | group) [ '²' | '³' ]
//   letter   := z c x y a b i n;  op := + - * / ^
//   number   := digits with at most one '.', at least one digit (2, 0.5, .25, 3.)
//
// Refused although well-formed, because the module would compute another
// value than the text shows:
//   - two numbers that end up side by side once the formula is prepared
//     (operators move behind their operands): (2*3) prepares to 23*, one
//     number 23, and (2+(3*z)) to 23z*+;
//   - a negation that is not the first thing evaluated: the module's
//     negation is a subtraction from nothing, (-z) = 0 - z, so inside the
//     right operand of an operation, as in (z*(-c)), it would subtract from
//     the value before it;
//   - a power whose exponent may not be real: '^' uses only the real part
//     of its exponent, so (z^c) would compute z to the power Re(c);
//   - two superscripts in a row: z²³ reads as z to the 23rd but is (z²)³.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::host {

struct FormulaProblem {
    std::string message;
    size_t column;     // 1-based, in characters of the typed text
    std::string hint;  // a formula (UTF-8) that itself passes the check
};

// One step of the formula in the order the module evaluates it.
struct FormulaStep {
    enum class Kind { Letter, Number, Operator, Negate, Square, Cube };
    Kind kind;
    std::string text;  // the module's bytes for the step ('-' for Negate)
};

struct CheckedFormula {
    std::string bytes;  // the text for formula_text; ² and ³ are bytes 178 and 179
    std::vector<FormulaStep> steps;  // empty when there is a problem
    std::optional<FormulaProblem> problem;
};

// Converts UTF-8 ² and ³ to bytes 178 and 179 and checks the text: only
// characters of the formula language, at most 78 bytes, and the grammar
// and refusals above. Reports the first fault, by column.
CheckedFormula check_formula(std::string_view typed);

// The module's bytes back to UTF-8, for files and messages.
std::string formula_to_utf8(std::string_view bytes);

// "PLACE: <message> (at character N); try <hint>" with the text and a caret
// under the column; a long or unprintable text is not shown.
std::string describe_problem(std::string_view typed, const FormulaProblem& problem,
                             std::string_view place = "--formula");

}  // namespace tavrin::host
