// The settings a PNG of this renderer carries in its text chunks.
#pragma once

#include <string>

#include "settings/value_parsing.h"

namespace tavrin::host {

// Key of the tEXt chunk that holds the settings as JSON.
inline constexpr const char* kSettingsKey = "tavrin-settings";

// The JSON of the settings chunk of the PNG that `from` names, a tEXt, zTXt
// or iTXt chunk before or after the image data (tools that edit PNGs move
// text chunks after it), among any number of other chunks; `from` may be a
// pipe. Throws SettingsError naming `from` when it is a folder or no PNG,
// carries no settings, holds a damaged settings chunk (one that fails its
// checksum, is cut short or does not inflate), declares a settings chunk
// longer than a settings text may be or holds one that inflates past that,
// or holds more than one settings chunk (anywhere up to its end: which one
// is meant is unclear, so neither is taken).
std::string read_png_settings(const Given& from);

}  // namespace tavrin::host
