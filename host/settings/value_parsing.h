// Flag values made of numbers: "1024x768", "-0.75,0.1". A value that does
// not parse names its flag and shows the expected form.
#pragma once

#include <string>
#include <vector>

namespace tavrin::host {

// `count` finite numbers separated by commas.
std::vector<double> parse_numbers(const std::string& text, size_t count, const std::string& flag,
                                  const std::string& form);

// One finite number above zero.
double parse_positive(const std::string& text, const std::string& flag);

struct ImageSize {
    int width;
    int height;
};

// "WxH", each side within the image limits.
ImageSize parse_size(const std::string& text, const std::string& flag);

}  // namespace tavrin::host
