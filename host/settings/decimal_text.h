// Decimal numbers kept as texts, digit for digit: the deep engine's view
// (its centre and width, or bounds) is never rounded to a double. The few
// sums and quotients the settings need (a zoom's width, a file's bounds
// as centre and width) are worked out in MPFR and written back as texts
// once; from then on those texts are what every source stores.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::host {

// A view's number holds at most this many characters: enough digits to
// place a centre at the deepest zoom (1e10000) with room to spare.
inline constexpr size_t kMaxDecimalChars = 12000;

// The decimal `text` in the form every source reads and JSON allows, with
// the very digits written: an optional '-', digits with an optional point
// and fraction (a bare ".5" gains its "0", "1." loses its point, leading
// zeros go), and an optional exponent ("e-300", no '+', no leading zeros).
// nullopt when the text is not a decimal, is longer than kMaxDecimalChars
// or has an exponent of more than 9 digits.
std::optional<std::string> decimal_form(std::string_view text);

// The nearest double of a decimal form: 0 or infinity past the doubles.
double decimal_to_double(const std::string& decimal);

// floor(log10 |x|) of a decimal form (roughly: within one), and whether it
// is zero.
long decimal_magnitude(const std::string& decimal);
bool decimal_is_zero(const std::string& decimal);

// a - b, a / b and (a + b) / 2 as decimal forms: the difference and the
// midpoint to every digit the inputs reach, the quotient to 40 significant
// digits (trailing zeros dropped, so 3.5 / 1e300 is "3.5e-300").
std::string decimal_difference(const std::string& a, const std::string& b);
std::string decimal_midpoint(const std::string& a, const std::string& b);
std::string decimal_quotient(const std::string& a, const std::string& b);

// -1, 0 or 1 as a is below, equal to or above b.
int decimal_compare(const std::string& a, const std::string& b);

}  // namespace tavrin::host
