// Whether a PNG on disk is whole: used to keep the frames of an interrupted
// animation that need not be rendered again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::host {

// The text of `path`'s text chunk `key`, before or after the image data
// (tools that edit PNGs move it after), if the file is a complete 8-bit RGB
// PNG of width x height: every row decodes and every chunk up to the end
// passes its checksum. nullopt for a missing, cut, damaged or other file,
// and for one that holds the key more than once (which text is meant is
// unclear; the frame is rendered again).
std::optional<std::string> complete_png_text(const std::string& path, const char* key, int64_t width,
                                             int64_t height);

}  // namespace tavrin::host
