#include "settings/value_parsing.h"

#include <charconv>
#include <cmath>

#include "settings/render_limits.h"
#include "settings/usage_error.h"

namespace tavrin::host {

namespace {

bool to_double(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && std::isfinite(out);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char ch : text) {
        if (ch == separator) parts.emplace_back();
        else parts.back().push_back(ch);
    }
    return parts;
}

}  // namespace

std::vector<double> parse_numbers(const std::string& text, size_t count, const std::string& flag,
                                  const std::string& form) {
    const std::vector<std::string> parts = split(text, ',');
    std::vector<double> values(parts.size());
    bool ok = parts.size() == count;
    for (size_t i = 0; ok && i < parts.size(); ++i) ok = to_double(parts[i], values[i]);
    if (!ok)
        throw UsageError(flag + ": '" + text + "' is not " + form + " (" + std::to_string(count) +
                         " finite numbers separated by commas, no blanks)");
    return values;
}

double parse_positive(const std::string& text, const std::string& flag) {
    double value = 0.0;
    if (!to_double(text, value) || value <= 0.0)
        throw UsageError(flag + ": '" + text + "' is not a finite number above 0");
    return value;
}

ImageSize parse_size(const std::string& text, const std::string& flag) {
    const std::vector<std::string> parts = split(text, 'x');
    int side[2] = {0, 0};
    bool ok = parts.size() == 2;
    for (size_t i = 0; ok && i < 2; ++i) {
        const char* end = parts[i].data() + parts[i].size();
        const auto [ptr, ec] = std::from_chars(parts[i].data(), end, side[i]);
        ok = ec == std::errc() && ptr == end && !parts[i].empty();
    }
    if (!ok) throw UsageError(flag + ": '" + text + "' is not WIDTHxHEIGHT, e.g. 1024x768");
    for (int s : side)
        if (s < kImageSide.lo || s > kImageSide.hi)
            throw UsageError(flag + ": '" + text + "': each side must be from " + std::to_string(kImageSide.lo) +
                             " to " + std::to_string(kImageSide.hi) + " pixels");
    return ImageSize{side[0], side[1]};
}

}  // namespace tavrin::host
