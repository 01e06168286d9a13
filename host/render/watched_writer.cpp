/*
 * Puts a stop check and an optional pixel copy in front of another writer: a stop throws before
 * the band or piece is copied or reaches the inner writer, so both hold only what was written
 * before it.
 */
#include "render/watched_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavrin::host {

WatchedWriter::WatchedWriter(ImageWriter& inner, std::function<bool()> stop, unsigned char* copy)
    : ImageWriter(inner.width(), inner.height()), inner_(inner), stop_(std::move(stop)), copy_(copy) {}

void WatchedWriter::check() const {
    if (stop_ && stop_()) throw RenderStopped("the picture was stopped before it was complete");
}

unsigned char* WatchedWriter::copy_row(int64_t r) const {
    return copy_ + static_cast<size_t>(r) * static_cast<size_t>(width()) * 3;
}

void WatchedWriter::write_rows(const unsigned char* rgb, int rows) {
    check();
    if (copy_ != nullptr) std::memcpy(copy_row(next_row_), rgb, static_cast<size_t>(rows) * static_cast<size_t>(width()) * 3);
    next_row_ += rows;
    inner_.write_rows(rgb, rows);
}

void WatchedWriter::write_piece(int64_t k, const RowRing& rows, const EncodedPiece& piece) {
    check();
    if (copy_ != nullptr) {
        // The last piece may be short: with 16 rows a piece and a height of 40, piece 2 copies
        // rows 32 to 39.
        const int64_t first = k * piece_rows(), end = std::min<int64_t>(first + piece_rows(), height());
        for (int64_t r = first; r < end; ++r) std::memcpy(copy_row(r), rows.row(r), rows.row_bytes);
    }
    inner_.write_piece(k, rows, piece);
}

}  // namespace tavrin::host
