/*
 * Deals tiles out in index order and copies returned pixels into a ring of rows, counting arrivals
 * per band. A caller alternates next, which frees ring space up to the first row still needed,
 * with deliver, then reads finished rows below complete_rows. The two share next_tile_: deliver
 * rejects an index not yet dealt. Nothing here locks, so calls must not overlap.
 */
#include "cluster/tile_dealer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavrin::host::cluster {

TileDealer::TileDealer(const TileRenderer& tiles, int64_t ring_rows, int64_t batch_tiles)
    : tiles_(tiles),
      cols_(tiles.columns()),
      bands_(tiles.bands()),
      count_(cols_ * bands_),
      height_((bands_ - 1) * tiles.tile() + tiles.tile_height(bands_ - 1)),
      row_bytes_(static_cast<size_t>((cols_ - 1) * tiles.tile() + tiles.tile_width(cols_ - 1)) * 3),
      batch_tiles_(std::max<int64_t>(1, batch_tiles)) {
    // With less than one full band, next could never deal a tile; more than the picture's height
    // is never used.
    const int64_t rows = std::clamp<int64_t>(ring_rows, std::min(height_, tiles.tile()), height_);
    storage_ = std::make_unique<PageBuffer>(static_cast<size_t>(rows) * row_bytes_);
    ring_ = RowRing{storage_->data(), rows, row_bytes_, 0};
    tiles_in_.resize(static_cast<size_t>(bands_));
    in_.resize(static_cast<size_t>(count_));
}

size_t TileDealer::tile_bytes(int64_t i) const {
    return static_cast<size_t>(tiles_.tile_width(i % cols_)) * static_cast<size_t>(tiles_.tile_height(i / cols_)) * 3;
}

std::optional<TileBatch> TileDealer::next(int64_t first_kept) {
    if (next_tile_ == count_) return std::nullopt;
    // Tiles of band b write rows up to its last: they must all fit in the
    // ring beside the rows from first_kept on.
    int64_t end = std::min(next_tile_ + batch_tiles_, count_);
    const int64_t limit = first_kept + ring_.capacity;
    // With 4 columns, 64-row tiles, limit 128 and end 12, band 2 ends at row 192, so end drops to
    // 8; band 1 ends at 128 and fits.
    while (end > next_tile_) {
        const int64_t band = (end - 1) / cols_;
        if (std::min(height_, (band + 1) * tiles_.tile()) <= limit) break;
        end = band * cols_;  // only the bands before it
    }
    TileBatch batch{next_tile_, std::max<int64_t>(0, end - next_tile_)};
    next_tile_ += batch.count;
    return batch;
}

void TileDealer::deliver(int64_t i, const unsigned char* rgb) {
    if (i < 0 || i >= next_tile_) throw std::logic_error("a tile delivered that was not out");
    if (in_[static_cast<size_t>(i)]) throw std::logic_error("a tile delivered twice");
    in_[static_cast<size_t>(i)] = 1;
    const int64_t band = i / cols_, column = i % cols_;
    const size_t tile_row = static_cast<size_t>(tiles_.tile_width(column)) * 3;
    const size_t at = static_cast<size_t>(column * tiles_.tile()) * 3;
    const int64_t row0 = band * tiles_.tile();
    for (int y = 0; y < tiles_.tile_height(band); ++y)
        std::memcpy(ring_.row(row0 + y) + at, rgb + static_cast<size_t>(y) * tile_row, tile_row);
    // Bands may fill out of order: if band 1 fills first, bands_done_ stays 0, then jumps to 2
    // once band 0 is full.
    ++tiles_in_[static_cast<size_t>(band)];
    while (bands_done_ < bands_ && tiles_in_[static_cast<size_t>(bands_done_)] == cols_) ++bands_done_;
}

int64_t TileDealer::complete_rows() const { return std::min(height_, bands_done_ * tiles_.tile()); }

}  // namespace tavrin::host::cluster
