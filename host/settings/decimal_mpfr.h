// The decimal form of a number worked out in MPFR, for the rooms that do
// sums of views in it (the settings, the zoom path of an animation).
#pragma once

#include <mpfr.h>

#include <cstddef>
#include <string>

namespace tavrin::host {

// `x` to `digits` significant digits as a decimal form, trailing zeros
// dropped; positional near 1, with an exponent beyond.
std::string decimal_of(mpfr_srcptr x, size_t digits);

}  // namespace tavrin::host
