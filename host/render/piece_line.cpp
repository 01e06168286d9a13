/*
 * Moves each piece through taken, encoded and written, tracked by the rows complete, the next
 * piece to take and the pieces written. rows_complete opens pieces to encode_one, whose results
 * write_all awaits in order; each write frees a slot and ring rows, which lets encoding and
 * rendering go on. A failure or a stop wakes the waiting threads so that their loops end.
 */
#include "render/piece_line.h"

#include <algorithm>
#include <utility>

namespace tavrin::host {

PieceLine::PieceLine(ImageWriter& writer, const RowRing& ring, std::function<void()> on_change)
    : writer_(writer),
      ring_(ring),
      on_change_(std::move(on_change)),
      pieces_(writer.pieces()),
      piece_rows_(writer.piece_rows()),
      slots_(std::min<int64_t>(pieces_, ring.capacity / piece_rows_ + 2)),
      slot_(static_cast<size_t>(slots_)),
      encoded_(static_cast<size_t>(pieces_), 0) {}

void PieceLine::rows_complete(int64_t rows) {
    {
        std::lock_guard lock(mutex_);
        complete_rows_ = rows;
    }
    wake_.notify_all();
}

bool PieceLine::ready_locked() const {
    // Piece k shares slot k % slots_ with piece k - slots_, so it waits until that one is written:
    // with 4 slots and 3 pieces written, piece 6 may go, but piece 7 would overwrite slot 3. The
    // cap at the height lets a short last piece become ready.
    return next_piece_ < pieces_ && std::min(writer_.height(), (next_piece_ + 1) * piece_rows_) <= complete_rows_ &&
           next_piece_ < written_.load() + slots_ && !stopping_ && !failed_.load();
}

bool PieceLine::piece_ready() {
    std::lock_guard lock(mutex_);
    return ready_locked();
}

bool PieceLine::all_taken() {
    std::lock_guard lock(mutex_);
    return next_piece_ == pieces_;
}

bool PieceLine::encode_one() {
    int64_t k = 0;
    {
        std::lock_guard lock(mutex_);
        if (!ready_locked()) return false;
        k = next_piece_++;
    }
    try {
        writer_.encode_piece(k, ring_, slot_[static_cast<size_t>(k % slots_)]);
    } catch (...) {
        fail(std::current_exception());
        // True although nothing was encoded: the caller looks again and then sees the failure.
        return true;
    }
    {
        std::lock_guard lock(mutex_);
        encoded_[static_cast<size_t>(k)] = 1;
    }
    wake_.notify_all();
    return true;
}

void PieceLine::encode_until_done() {
    for (;;) {
        if (encode_one()) continue;
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return ready_locked() || next_piece_ == pieces_ || stopping_ || failed_.load(); });
        if (next_piece_ == pieces_ || stopping_ || failed_.load()) return;
    }
}

void PieceLine::write_all() {
    for (int64_t k = 0; k < pieces_; ++k) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || failed_.load() || encoded_[static_cast<size_t>(k)] != 0; });
            if (stopping_ || failed_.load()) return;
        }
        try {
            writer_.write_piece(k, ring_, slot_[static_cast<size_t>(k % slots_)]);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        {
            std::lock_guard lock(mutex_);
            // Raised only after the write, since first_kept() then lets renderers overwrite the
            // piece's rows.
            written_ = k + 1;
        }
        // Its slot and its rows are free: an encoder or a renderer may go on.
        wake_.notify_all();
        changed();
    }
}

void PieceLine::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(error);
        failed_ = true;
    }
    wake_.notify_all();
    changed();
}

void PieceLine::rethrow_error() {
    if (!failed_.load()) return;
    std::lock_guard lock(mutex_);
    std::rethrow_exception(error_);
}

void PieceLine::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    changed();
}

// Called with mutex_ released: stream_picture's callback takes a mutex its workers hold while
// calling rows_complete, so calling back under mutex_ could deadlock.
void PieceLine::changed() {
    if (on_change_) on_change_();
}

}  // namespace tavrin::host
