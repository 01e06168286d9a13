// A whole picture rendered and encoded as PNG in memory, for hosts that
// answer with its bytes: the same bytes `tavrin render` writes to a file
// for the same settings, settings chunk included.
#pragma once

#include <functional>
#include <string>

#include "render/watched_writer.h"
#include "settings/settings.h"

namespace tavrin::host {

// Renders `s` on `threads` threads through the same pipeline as a file (on
// one thread, band by band on the caller's). `stop`, when given, is asked
// before each piece or band of rows is written and, on the rendering
// threads, between pieces of each tile (see TileRenderer::set_stop_check),
// so even a picture of one block stops within about a thousand samples'
// time; it must be safe to call from any thread.
std::string render_png_in_memory(const RenderSettings& s, int threads,
                                 const std::function<bool()>& stop = nullptr);

}  // namespace tavrin::host
