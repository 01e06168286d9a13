// The settings a PNG of this renderer carries in its text chunks.
#pragma once

#include <string>

#include "settings/value_parsing.h"

namespace tavrin::host {

// Key of the tEXt chunk that holds the settings as JSON.
inline constexpr const char* kSettingsKey = "tavrin-settings";

// The JSON of the settings chunk of the PNG that `from` names, a tEXt, zTXt
// or iTXt chunk before or after the image data (tools that edit PNGs move
// text chunks after it); `from` may be a pipe. Throws SettingsError naming
// `from` when the file is no PNG, carries no settings (a settings chunk
// that fails its checksum is none), declares a settings chunk longer than
// a settings text may be, or holds more than one settings chunk (anywhere
// up to its end: which one is meant is unclear, so neither is taken).
std::string read_png_settings(const Given& from);

}  // namespace tavrin::host
