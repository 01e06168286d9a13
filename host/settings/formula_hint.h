// The hint beside a refused formula: a text that passes the check, as near
// the typed one as a few mends get. It reads the text as a person probably
// meant it (the usual precedence, a product where two operands meet, a
// missing ')' closed, capitals and the signs × · − ÷ as the language's own,
// a blank of another kind as a space, a number in exponent form written
// out), then mends what the module would compute otherwise (numbers that
// meet, a negation in a right operand, an exponent that may not be real).
// A hint never changes the value of a number that was typed: where one
// cannot be written out within the length limit, or two numbers would
// run together, no mend of the text is offered and the hint is an example.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::host {

// The hint for `typed`, in the module's bytes (² and ³ as 178 and 179).
std::string formula_hint(std::string_view typed);

}  // namespace tavrin::host
