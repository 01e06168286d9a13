#include "render/picture_stream.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/page_buffer.h"

namespace tavrin::host {

namespace {

constexpr int64_t kRingBytes = int64_t{32} << 20;

// The least ring that always makes progress: a band can be rendered while
// the band before it is complete and the piece behind both, with the row
// above it, waits to be written.
int64_t least_ring(int64_t height, int64_t tile, int piece_rows) {
    return std::min(height, 2 * tile + piece_rows + 1);
}

}  // namespace

int64_t ring_rows(int64_t width, int64_t height, int64_t tile, int piece_rows) {
    const int64_t budget = kRingBytes / (width * 3);
    return std::min(height, std::max(budget, least_ring(height, tile, piece_rows)));
}

void stream_picture(TileRenderer& tiles, ImageWriter& writer, int threads, ProgressBar& progress,
                    int64_t rows) {
    const int64_t height = writer.height(), tile = tiles.tile();
    const int64_t cols = tiles.columns(), bands = tiles.bands(), tile_count = cols * bands;
    const int64_t piece_rows = writer.piece_rows(), pieces = writer.pieces();
    if (rows <= 0) rows = ring_rows(writer.width(), height, tile, writer.piece_rows());
    rows = std::min(height, std::max(rows, least_ring(height, tile, writer.piece_rows())));

    // Its pages are first touched on the workers' threads, below.
    const size_t row_bytes = static_cast<size_t>(writer.width()) * 3;
    const PageBuffer buffer(static_cast<size_t>(rows) * row_bytes);
    unsigned char* const storage = buffer.data();
    const RowRing ring{storage, rows, row_bytes};
    // A piece is taken only once its rows are in the ring, so no more are
    // between encoding and writing than the ring holds.
    const int64_t slots = std::min(pieces, rows / piece_rows + 2);
    std::vector<EncodedPiece> slot(static_cast<size_t>(slots));

    std::mutex mutex;
    std::condition_variable work_wake, write_wake;
    int64_t next_tile = 0;
    std::vector<int64_t> tiles_left(static_cast<size_t>(bands), cols);
    int64_t bands_done = 0;  // bands [0, bands_done) are complete
    int64_t next_piece = 0;
    std::vector<char> encoded(static_cast<size_t>(pieces), 0);
    int64_t written = 0;
    std::exception_ptr error;
    int touched = 0;  // workers done touching the ring

    auto fail = [&](std::exception_ptr e) {
        std::lock_guard lock(mutex);
        if (!error) error = e;
        work_wake.notify_all();
        write_wake.notify_all();
    };
    // Rows below this one may be overwritten: written pieces' rows, but the
    // last, which the next piece's filter reads.
    auto first_kept = [&] { return std::max<int64_t>(0, written * piece_rows - 1); };

    const int workers = static_cast<int>(std::clamp<int64_t>(threads, 1, tile_count));
    auto work = [&](int worker) {
        // Each worker first touches its own 2 MiB regions of the ring: the
        // tiles of one band, all in the same region, would otherwise fault
        // its pages in together and queue on one page-table lock. No tile
        // starts before every worker is done, or a touch could land on
        // its pixels.
        constexpr size_t kRegion = size_t{2} << 20, kPage = 4096;
        const size_t ring_bytes = static_cast<size_t>(rows) * row_bytes;
        for (size_t at = static_cast<size_t>(worker) * kRegion; at < ring_bytes;
             at += static_cast<size_t>(workers) * kRegion)
            for (size_t page = at; page < std::min(ring_bytes, at + kRegion); page += kPage) storage[page] = 0;

        std::unique_lock lock(mutex);
        if (++touched == workers) work_wake.notify_all();
        work_wake.wait(lock, [&] { return error || touched == workers; });
        while (!error) {
            // Encoding first: it frees the ring and feeds the file.
            if (next_piece < pieces &&
                std::min(height, (next_piece + 1) * piece_rows) <= std::min(height, bands_done * tile)) {
                const int64_t k = next_piece++;
                lock.unlock();
                try {
                    writer.encode_piece(k, ring, slot[static_cast<size_t>(k % slots)]);
                } catch (...) {
                    fail(std::current_exception());
                    return;
                }
                lock.lock();
                encoded[static_cast<size_t>(k)] = 1;
                if (k == written) write_wake.notify_one();
                continue;
            }
            if (next_tile < tile_count) {
                const int64_t band = next_tile / cols;
                if (std::min(height, (band + 1) * tile) <= first_kept() + rows) {
                    const int64_t column = next_tile++ % cols;
                    lock.unlock();
                    try {
                        tiles.render_tile(band, column, worker, ring);
                    } catch (...) {
                        fail(std::current_exception());
                        return;
                    }
                    progress.add(std::min(tile, writer.width() - column * tile) *
                                 std::min(tile, height - band * tile));
                    lock.lock();
                    if (--tiles_left[static_cast<size_t>(band)] == 0) {
                        while (bands_done < bands && tiles_left[static_cast<size_t>(bands_done)] == 0)
                            ++bands_done;
                        work_wake.notify_all();
                    }
                    continue;
                }
            } else if (next_piece == pieces) {
                return;
            }
            work_wake.wait(lock);
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(workers));
    try {
        for (int w = 0; w < workers; ++w) pool.emplace_back(work, w);
    } catch (...) {
        fail(std::current_exception());
    }

    // This thread writes, in order, each piece as soon as it is encoded.
    for (int64_t k = 0; k < pieces; ++k) {
        {
            std::unique_lock lock(mutex);
            write_wake.wait(lock, [&] { return error || encoded[static_cast<size_t>(k)] != 0; });
            if (error) break;
        }
        try {
            writer.write_piece(k, ring, slot[static_cast<size_t>(k % slots)]);
        } catch (...) {
            fail(std::current_exception());
            break;
        }
        std::lock_guard lock(mutex);
        written = k + 1;
        work_wake.notify_all();
    }
    for (auto& t : pool) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace tavrin::host
