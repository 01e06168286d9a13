// Whether two doubles are the same bits: tells 0.0 from -0.0 and compares
// NaNs, where == does neither.
#pragma once

#include <cstring>

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
