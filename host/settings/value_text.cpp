#include "settings/value_text.h"

#include <charconv>
#include <system_error>

namespace tavrin::host {

std::string number_text(double v) {
    // to_chars without a precision gives the shortest text that reads back
    // exactly, in the C locale whatever the program's.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

std::string pair_text(double a, double b) { return number_text(a) + "," + number_text(b); }

std::string bounds_text(const View& v) { return pair_text(v.x_min, v.y_min) + "," + pair_text(v.x_max, v.y_max); }

std::string size_text(int64_t width, int64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string range_text(const IntRange& r) { return std::to_string(r.lo) + " to " + std::to_string(r.hi); }

std::string shell_word(std::string_view word) {
    // Letters by their ASCII codes: isalnum would follow the locale.
    const auto plain_char = [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
               std::string_view("+-.,/:=_@%").find(ch) != std::string_view::npos;
    };
    bool plain = !word.empty() && word.front() != '=';
    for (char ch : word) plain = plain && plain_char(ch);
    if (plain) return std::string(word);
    std::string quoted = "'";
    for (char ch : word) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

}  // namespace tavrin::host
