// A wrong flag or value: reported before anything is rendered, exit status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrin::host {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr int kUsageExit = 2;
inline constexpr int kFailureExit = 1;

}  // namespace tavrin::host
