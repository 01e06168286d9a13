// One setting's text read into its type: "1024x768", "-0.75,0.1", "256".
// A text that does not read names its source and key, quotes a short
// printable excerpt of itself and says what form is allowed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::host {

// One value with where it came from. `label` is the key as its source
// spells it: "--shift-even" on the command line, "shift_even" in a file.
struct Given {
    std::string key;
    std::string value;
    std::string origin;
    std::string label;
};

// The origin of a command line's values, whose labels are the flags.
inline constexpr const char* kCommandLine = "command line";

// The value's place for a message: "--iterations" for the command line,
// "view.json: iterations" for any other source.
std::string place_of(const Given& g);

// At most `room` characters of `text`, printable: bytes that are not
// printable ASCII or valid UTF-8 become \xNN, and a cut text ends in "...".
std::string excerpt(std::string_view text, size_t room = 40);

// The first fault of a text that must be printable UTF-8: a control
// character (bytes below 0x20, 0x7F, and U+0080 to U+009F) or bytes that
// are not UTF-8 (a lone continuation byte, an overlong form, a surrogate,
// a sequence cut short).
enum class TextFault { None, Control, NotUtf8 };
TextFault text_fault(std::string_view text);

// "PLACE: 'VALUE' PROBLEM; allowed: ALLOWED" as a SettingsError.
[[noreturn]] void refuse(const Given& g, const std::string& problem, const std::string& allowed);

// A key that one source gives twice, in every source's own naming:
// "PLACE is given twice ('FIRST', then 'SECOND'); give it once". The
// error's value is the second one. `second_shown` replaces the second
// value's quoted excerpt where it has no text to quote ("an object").
[[noreturn]] void refuse_twice(const Given& first, const Given& second, const std::string& second_shown = "");

// A whole number: decimal digits with an optional sign, leading zeros
// decimal. Values beyond an int read as the int's nearest limit, so that
// the range check refuses them with the text as written.
int parse_whole(const Given& g);

// `count` finite numbers separated by commas; `form` names them ("RE,IM").
std::vector<double> parse_numbers(const Given& g, size_t count, const std::string& form);

// `count` decimal numbers separated by commas, each in decimal_form (any
// exponent, every digit kept), with their nearest doubles (0 or infinity
// past the doubles' range).
struct Decimals {
    std::vector<std::string> texts;
    std::vector<double> values;
    bool finite = true;  // every value is a finite double, as parse_numbers reads it
};
Decimals parse_decimals(const Given& g, size_t count, const std::string& form);

// One decimal number above zero, of any exponent.
Decimals parse_positive_decimal(const Given& g);

// A thread count (--threads), in the range every host allows.
int parse_threads(const Given& g);

// One finite number above zero.
double parse_positive(const Given& g);

struct ImageSize {
    int width;
    int height;
};

// "WxH", two whole numbers.
ImageSize parse_size(const Given& g);

}  // namespace tavrin::host
