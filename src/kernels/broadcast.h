// A double copied into every lane of T (T a double or a vector of doubles).
#pragma once

#include <cstddef>
#include <type_traits>

#include "kernels/lane_inline.h"

namespace tavrin {

// Lane by lane, never as 0 + s: that sum turns a -0 into +0, and the sign
// of a zero decides angles and the signs of infinities.
template <class T>
TAVRIN_LANE_INLINE T broadcast(double s) {
    if constexpr (std::is_same_v<T, double>) {
        return s;
    } else {
        T v{};
        for (size_t i = 0; i < sizeof(T) / sizeof(double); ++i) v[i] = s;
        return v;
    }
}

}  // namespace tavrin
