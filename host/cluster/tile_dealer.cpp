#include "cluster/tile_dealer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavrin::host::cluster {

TileDealer::TileDealer(const TileRenderer& tiles, int64_t window_bands, int64_t batch_tiles)
    : tiles_(tiles),
      cols_(tiles.columns()),
      bands_(tiles.bands()),
      count_(cols_ * bands_),
      row_bytes_(static_cast<size_t>((cols_ - 1) * tiles.tile() + tiles.tile_width(cols_ - 1)) * 3),
      batch_tiles_(std::max<int64_t>(1, batch_tiles)) {
    slots_.resize(static_cast<size_t>(std::clamp<int64_t>(window_bands, 1, bands_)));
    for (Slot& slot : slots_) {
        slot.rgb.resize(row_bytes_ * static_cast<size_t>(tiles.tile()));
        slot.in.resize(static_cast<size_t>(cols_));
    }
}

size_t TileDealer::tile_bytes(int64_t i) const {
    return static_cast<size_t>(tiles_.tile_width(i % cols_)) * static_cast<size_t>(tiles_.tile_height(i / cols_)) * 3;
}

std::optional<TileBatch> TileDealer::next(int64_t bands_written) {
    if (next_tile_ == count_) return std::nullopt;
    // Band b lives in slot b % window: free once band b - window is written.
    const int64_t open_bands = std::min(bands_, bands_written + window_bands());
    const int64_t end = std::min({next_tile_ + batch_tiles_, open_bands * cols_, count_});
    TileBatch batch{next_tile_, std::max<int64_t>(0, end - next_tile_)};
    next_tile_ += batch.count;
    return batch;
}

void TileDealer::deliver(int64_t i, const unsigned char* rgb) {
    const int64_t band = i / cols_, column = i % cols_;
    if (i < 0 || i >= next_tile_ || band < next_band_) throw std::logic_error("a tile delivered that was not out");
    Slot& slot = slots_[static_cast<size_t>(band % window_bands())];
    if (slot.in[static_cast<size_t>(column)]) throw std::logic_error("a tile delivered twice");
    const size_t tile_row = static_cast<size_t>(tiles_.tile_width(column)) * 3;
    const size_t at = static_cast<size_t>(column * tiles_.tile()) * 3;
    for (int y = 0; y < tiles_.tile_height(band); ++y)
        std::memcpy(slot.rgb.data() + static_cast<size_t>(y) * row_bytes_ + at, rgb + static_cast<size_t>(y) * tile_row,
                    tile_row);
    slot.in[static_cast<size_t>(column)] = 1;
    ++slot.tiles_in;
}

std::optional<TileDealer::Band> TileDealer::take_complete_band() {
    if (next_band_ == bands_) return std::nullopt;
    Slot& slot = slots_[static_cast<size_t>(next_band_ % window_bands())];
    if (slot.tiles_in < cols_) return std::nullopt;
    slot.tiles_in = 0;
    std::fill(slot.in.begin(), slot.in.end(), 0);
    const int rows = tiles_.tile_height(next_band_);
    return Band{next_band_++, slot.rgb.data(), rows};
}

}  // namespace tavrin::host::cluster
