// The picture from tiles to file on one pool of threads. Rows live in a
// ring: tiles render into it, a piece of rows is encoded (PNG: filtered and
// deflated) by whichever thread is free once its bands are complete, and
// the calling thread writes the pieces in order while the next tiles are
// rendered. A tile waits for its rows to be free again, so memory stays
// bounded for any size of picture.
#pragma once

#include <cstdint>

#include "image/image_writer.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"

namespace tavrin::host {

// Rows the ring holds: about 32 MiB of pixels, so that a tile that is slow
// (or a thread the system set aside) holds up the others only after dozens
// of bands; never fewer than two bands and a piece (so that a band renders
// while the one before it is written); at most the whole picture.
int64_t ring_rows(int64_t width, int64_t height, int64_t tile, int piece_rows);

// Renders every tile of `tiles` on `threads` threads and writes the whole
// picture through `writer` (all but finish()). Rethrows the first error of
// any thread after all have stopped. `rows` overrides the ring's length
// (raised to what it needs to make progress; 0: ring_rows()).
void stream_picture(TileRenderer& tiles, ImageWriter& writer, int threads, ProgressBar& progress,
                    int64_t rows = 0);

}  // namespace tavrin::host
