// The settings a PNG of this renderer carries in its text chunks.
#pragma once

#include <string>

namespace tavrin::host {

// Key of the tEXt chunk that holds the settings as JSON.
inline constexpr const char* kSettingsKey = "tavrin-settings";

// The JSON of `path`'s settings chunk; throws UsageError naming --from when
// the file is no PNG or carries no settings.
std::string read_png_settings(const std::string& path);

}  // namespace tavrin::host
