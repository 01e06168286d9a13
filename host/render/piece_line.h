// The pieces of one picture on their way from the ring of rows to the
// file: a piece is taken for encoding once its rows (and the row above it)
// are complete, encoded by whichever thread takes it, and written in order
// by one thread. Every host that streams a picture (a process, MPI's rank
// 0) keeps this bookkeeping here, so the bytes and the rows kept are the
// same whoever renders the tiles.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "image/image_writer.h"

namespace tavrin::host {

class PieceLine {
public:
    // `ring` holds the picture's rows; `on_change`, when given, is called
    // (without this line's lock) whenever rows may be overwritten again or
    // the line failed, so that renderers waiting for room look again.
    PieceLine(ImageWriter& writer, const RowRing& ring, std::function<void()> on_change = nullptr);

    // Rows [0, rows) of the picture are in the ring.
    void rows_complete(int64_t rows);
    // Rows from this one on are still needed: those of pieces not yet
    // written, and the row above the first of them (its filter reads it).
    int64_t first_kept() const { return std::max<int64_t>(0, written_.load() * piece_rows_ - 1); }

    // Encodes one piece if one is ready; false when none is.
    bool encode_one();
    // Whether encode_one would find a piece now.
    bool piece_ready();
    // Whether every piece has been taken for encoding.
    bool all_taken();
    // Encodes pieces as they become ready until every one is taken, or the
    // line failed or stopped: the loop of a thread kept for encoding.
    void encode_until_done();
    // Writes every piece in order as it is encoded, on the calling thread;
    // returns when all are written or the line failed or stopped.
    void write_all();

    // The first error of any thread stops the line; rethrow_error() gives it.
    void fail(std::exception_ptr error);
    bool failed() const { return failed_.load(); }
    void rethrow_error();
    // Stops every loop where it is, without an error.
    void stop();

    int64_t pieces() const { return pieces_; }
    bool all_written() const { return written_.load() == pieces_; }

private:
    bool ready_locked() const;
    void changed();

    ImageWriter& writer_;
    RowRing ring_;
    std::function<void()> on_change_;
    int64_t pieces_, piece_rows_, slots_;
    // Encoded pieces wait here for their turn: no more than the ring holds
    // between encoding and writing, and a few more.
    std::vector<EncodedPiece> slot_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<char> encoded_;
    int64_t complete_rows_ = 0;
    int64_t next_piece_ = 0;
    std::atomic<int64_t> written_{0};
    bool stopping_ = false;
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;
};

}  // namespace tavrin::host
