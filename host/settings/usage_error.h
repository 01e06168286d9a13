// A wrong flag or value: reported before anything is rendered, exit status 2.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrin::host {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A setting that cannot be used, named by where it came from: its source
// ("command line", "query", a file's name), its key (the long flag without
// dashes), a short printable excerpt of the value as written and what is
// allowed instead. what() is the whole message for a person.
struct SettingsError : UsageError {
    SettingsError(std::string origin_, std::string key_, std::string value_, std::string allowed_,
                  const std::string& message, std::optional<size_t> column_ = std::nullopt)
        : UsageError(message),
          origin(std::move(origin_)),
          key(std::move(key_)),
          value(std::move(value_)),
          allowed(std::move(allowed_)),
          column(column_) {}

    std::string origin;
    std::string key;
    std::string value;
    std::string allowed;
    std::optional<size_t> column;  // 1-based, for faults inside a formula text
};

inline constexpr int kUsageExit = 2;
inline constexpr int kFailureExit = 1;

}  // namespace tavrin::host
