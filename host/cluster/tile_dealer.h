// Rank 0's book of a picture shared among ranks: which tiles go out next,
// and the ring of rows where the returned ones wait until their rows are
// written. Only the ring is held, so memory stays bounded for any picture:
// a band's tiles go out only once the rows they will overwrite are no
// longer needed. Tile i is column i % columns of band i / columns, so
// tiles go out in row order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/image_writer.h"
#include "render/page_buffer.h"
#include "render/tile_renderer.h"

namespace tavrin::host::cluster {

struct TileBatch {
    int64_t first = 0;
    int64_t count = 0;  // 0: nothing can go out until more rows are free
};

class TileDealer {
public:
    // A ring of `ring_rows` rows (raised to the least that lets a band in).
    TileDealer(const TileRenderer& tiles, int64_t ring_rows, int64_t batch_tiles);

    // The next tiles to hand out, in tile order, at most batch_tiles of
    // them, none of whose rows would overwrite a row at or after
    // `first_kept` (the first row still needed); nullopt once every tile is
    // out.
    std::optional<TileBatch> next(int64_t first_kept);

    // Tile i rendered: its pixels, its width*3 bytes per row. Each tile is
    // delivered once, in any order; throws std::logic_error for a tile that
    // is not out or is in already.
    void deliver(int64_t i, const unsigned char* rgb);

    // Rows [0, complete_rows()) are in the ring or were before: every band
    // up to there has all its tiles.
    int64_t complete_rows() const;

    const RowRing& ring() const { return ring_; }
    int64_t tile_count() const { return count_; }
    // Bytes of tile i's pixels.
    size_t tile_bytes(int64_t i) const;

private:
    const TileRenderer& tiles_;
    int64_t cols_, bands_, count_, height_;
    size_t row_bytes_;
    int64_t batch_tiles_;
    int64_t next_tile_ = 0;
    std::unique_ptr<PageBuffer> storage_;
    RowRing ring_;
    std::vector<int64_t> tiles_in_;   // per band
    std::vector<char> in_;            // per tile: delivered
    int64_t bands_done_ = 0;
};

}  // namespace tavrin::host::cluster
