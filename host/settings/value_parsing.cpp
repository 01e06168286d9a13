/*
 * Turns the texts of settings into ints, doubles, decimal texts and image sizes, and builds the
 * messages for texts that do not read. The parsers for users' values go through small helpers that
 * return false on a bad text; the parser then calls refuse, which throws SettingsError, so the
 * code after that call runs only with a value that was read. Messages quote values through
 * excerpt, which shares its UTF-8 decoder with text_fault. Nothing here keeps state between calls.
 */
#include "settings/value_parsing.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "settings/decimal_text.h"
#include "settings/render_limits.h"
#include "settings/usage_error.h"
#include "settings/value_text.h"

namespace tavrin::host {

namespace {

bool to_double(std::string_view text, double& out) {
    // from_chars takes no '+', nor hex without the format asked for: both
    // stay refused, as they are in files.
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // The whole text must be consumed: "12abc" stops at 'a' and is refused. from_chars also reads
    // "inf" and "nan", hence isfinite, and reports "1e400" as out of range, leaving `out` as it
    // was.
    return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(out);
}

bool to_whole(std::string_view text, int& out) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Growth stops once the value passes INT_MAX, so a long long cannot overflow however many
        // digits follow; the loop still runs on to refuse a later non-digit. "-9999999999999"
        // stops at 9999999999 and is clamped to INT_MIN below.
        if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    out = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
    return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Running one step past the end closes the last part. Empty parts are kept, so "1,2," gives
    // three parts and fails a count of two, and an empty text gives one empty part.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// The length of the valid UTF-8 character at `i` (shortest form, no
// surrogate, at most U+10FFFF) with its code point, or 0.
size_t utf8_at(std::string_view s, size_t i, uint32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so
    // none of them starts a character.
    const size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    // The mask keeps the lead byte's payload bits: five, four or three for n = 2, 3 or 4. E2 82 AC
    // starts as 0x2, becomes 0x82, then 0x20AC.
    cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    const bool shortest = (n == 2 && cp >= 0x80) || (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000);
    return shortest && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) ? n : 0;
}

// The length of the valid UTF-8 character at `i` whose code point is
// printable (U+00A0 and above), or 0.
size_t printable_utf8(std::string_view s, size_t i) {
    uint32_t cp = 0;
    const size_t n = utf8_at(s, i, cp);
    return n > 0 && cp >= 0xA0 ? n : 0;
}

}  // namespace

std::string place_of(const Given& g) {
    return g.origin == kCommandLine ? g.label : g.origin + ": " + g.label;
}

std::string excerpt(std::string_view text, size_t room) {
    std::string out;
    size_t shown = 0;
    for (size_t i = 0; i < text.size();) {
        // Tested only while text remains, so a text of exactly `room` characters gets no dots.
        // `room` counts characters or \xNN escapes, not bytes; the result can be longer than
        // `room` bytes.
        if (shown == room) {
            out += "...";
            break;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(static_cast<char>(b));
            ++i;
        } else if (const size_t n = printable_utf8(text, i); n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // Room for the backslash, 'x', two digits and the terminating null; `b` is unsigned,
            // so %02X never prints more than two digits. Only one byte is consumed, so U+0085
            // comes out as \xC2\x85.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
            ++i;
        }
        ++shown;
    }
    return out;
}

TextFault text_fault(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F) return TextFault::Control;
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t n = utf8_at(text, i, cp);
        if (n == 0) return TextFault::NotUtf8;
        // A well-formed C2 85 is a control character, while a lone 85 has already been reported as
        // not UTF-8.
        if (cp < 0xA0) return TextFault::Control;
        i += n;
    }
    return TextFault::None;
}

void refuse(const Given& g, const std::string& problem, const std::string& allowed) {
    const std::string value = excerpt(g.value);
    throw SettingsError(g.origin, g.key, value, allowed,
                        place_of(g) + ": '" + value + "' " + problem + (allowed.empty() ? "" : "; allowed: " + allowed));
}

void refuse_twice(const Given& first, const Given& second, const std::string& second_shown) {
    const std::string value = excerpt(second.value);
    throw SettingsError(second.origin, second.key, value, "each setting once",
                        place_of(second) + " is given twice ('" + excerpt(first.value) + "', then " +
                            (second_shown.empty() ? "'" + value + "'" : second_shown) + "); give it once");
}

int parse_whole(const Given& g) {
    int value = 0;
    if (!to_whole(g.value, value)) refuse(g, "is not a whole number", "decimal digits, e.g. 256");
    return value;
}

std::vector<double> parse_numbers(const Given& g, size_t count, const std::string& form) {
    const std::vector<std::string_view> parts = split(g.value, ',');
    std::vector<double> values(parts.size());
    bool ok = parts.size() == count;
    for (size_t i = 0; ok && i < parts.size(); ++i) ok = to_double(parts[i], values[i]);
    if (!ok)
        refuse(g, "is not " + form, std::to_string(count) + " finite numbers separated by commas, no blanks");
    return values;
}

Decimals parse_decimals(const Given& g, size_t count, const std::string& form) {
    const std::vector<std::string_view> parts = split(g.value, ',');
    Decimals d;
    bool ok = parts.size() == count;
    for (size_t i = 0; ok && i < parts.size(); ++i) {
        const std::optional<std::string> text = decimal_form(parts[i]);
        ok = text.has_value();
        if (!ok) break;
        double v = 0.0;
        // Overflow or underflow of the doubles clears `finite` without refusing the text. Once
        // false it stays false for the whole list, and `v` itself is not used.
        d.finite = d.finite && to_double(parts[i], v);
        d.texts.push_back(*text);
        d.values.push_back(decimal_to_double(*text));
    }
    if (!ok)
        refuse(g, "is not " + form,
               std::to_string(count) + " decimal numbers separated by commas, no blanks, each at most " +
                   std::to_string(kMaxDecimalChars) + " characters");
    return d;
}

Decimals parse_positive_decimal(const Given& g) {
    const std::optional<std::string> text = decimal_form(g.value);
    double v = 0.0;
    const bool finite = to_double(g.value, v);
    // `!text` must come first, since the later tests dereference it. For "1e-400" to_double fails,
    // so `v` proves nothing about the sign and the text alone decides.
    if (!text || decimal_is_zero(*text) || (*text)[0] == '-' || (finite && v <= 0.0))
        refuse(g, "is not a finite number above 0", "");
    return Decimals{{*text}, {decimal_to_double(*text)}, finite && v > 0.0};
}

int parse_threads(const Given& g) {
    const int n = parse_whole(g);
    if (n < kThreads.lo || n > kThreads.hi) refuse(g, "is out of range", range_text(kThreads));
    return n;
}

double parse_positive(const Given& g) {
    double value = 0.0;
    // Unlike parse_positive_decimal, this needs a value a double can hold: "1e-400" is refused
    // here.
    if (!to_double(g.value, value) || value <= 0.0) refuse(g, "is not a finite number above 0", "");
    return value;
}

ImageSize parse_size(const Given& g) {
    const std::vector<std::string_view> parts = split(g.value, 'x');
    int side[2] = {0, 0};
    bool ok = parts.size() == 2;
    // The empty test guards parts[i][0]. Signs are refused here because to_whole would take them:
    // "+800x600" fails. Zero and clamped sides pass, as no range is checked here.
    for (size_t i = 0; ok && i < 2; ++i) ok = !parts[i].empty() && parts[i][0] != '-' && parts[i][0] != '+' &&
                                              to_whole(parts[i], side[i]);
    if (!ok) refuse(g, "is not WIDTHxHEIGHT", "two whole numbers, e.g. 1024x768");
    return ImageSize{side[0], side[1]};
}

}  // namespace tavrin::host
