// Rank 0's book of a picture shared among ranks: which tiles go out next,
// and where the returned ones wait until their band can be written. Only a
// window of bands is held, so memory stays bounded for any picture: tiles
// of a band beyond the window are handed out only after the band
// `window` places before it has been written. Tile i is column
// i % columns of band i / columns, so tiles go out in row order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "render/tile_renderer.h"

namespace tavrin::host::cluster {

struct TileBatch {
    int64_t first = 0;
    int64_t count = 0;  // 0: nothing can go out until another band is written
};

class TileDealer {
public:
    TileDealer(const TileRenderer& tiles, int64_t window_bands, int64_t batch_tiles);

    // The next tiles to hand out, in tile order, at most batch_tiles of
    // them and none beyond the window; nullopt once every tile is out.
    std::optional<TileBatch> next(int64_t bands_written);

    // Tile i rendered: its pixels, its width*3 bytes per row. Each tile is
    // delivered once, in any order; throws std::logic_error for a tile that
    // is not out.
    void deliver(int64_t i, const unsigned char* rgb);

    // The lowest band not yet taken, once all its tiles are in: its rows
    // stay valid until it has been written (bands_written passed it).
    struct Band {
        int64_t index;
        const unsigned char* rgb;
        int rows;
    };
    std::optional<Band> take_complete_band();

    int64_t tile_count() const { return count_; }
    // Bytes of tile i's pixels.
    size_t tile_bytes(int64_t i) const;
    int64_t window_bands() const { return static_cast<int64_t>(slots_.size()); }

private:
    struct Slot {
        std::vector<unsigned char> rgb;
        std::vector<char> in;  // per column
        int64_t tiles_in = 0;
    };

    const TileRenderer& tiles_;
    int64_t cols_, bands_, count_;
    size_t row_bytes_;
    int64_t batch_tiles_;
    int64_t next_tile_ = 0;
    int64_t next_band_ = 0;  // the next to take
    std::vector<Slot> slots_;
};

}  // namespace tavrin::host::cluster
