// Values written as text the settings language reads back to the same
// value: numbers exactly and in the fewest digits, pairs, bounds and
// sizes; ranges as help texts and refusals state them; and a word quoted
// for a POSIX shell, for the command lines that hosts print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/render_limits.h"
#include "settings/view.h"

namespace tavrin::host {

// The shortest decimal text that reads back as exactly `v`: "-0.8", not
// "-0.80000000000000004"; "1e-300", "-0". Not-a-number is "nan".
std::string number_text(double v);

// "RE,IM" (or "X,Y").
std::string pair_text(double a, double b);

// "XMIN,YMIN,XMAX,YMAX", as --bounds reads it.
std::string bounds_text(const View& v);

// "WxH", as --size reads it.
std::string size_text(int64_t width, int64_t height);

// "LO to HI".
std::string range_text(const IntRange& r);

// `word` as one word that a POSIX shell reads back unchanged: as it is when
// it holds only letters, digits and + - . , / : = _ @ % (and does not start
// with =, which zsh expands), else in single quotes, a ' inside as '\''.
std::string shell_word(std::string_view word);

}  // namespace tavrin::host
