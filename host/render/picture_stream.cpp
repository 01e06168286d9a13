#include "render/picture_stream.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "image/interrupt_cleanup.h"
#include "render/page_buffer.h"
#include "render/piece_line.h"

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
    if (rows <= 0) rows = ring_rows(writer.width(), height, tile, writer.piece_rows());
    rows = std::min(height, std::max(rows, least_ring(height, tile, writer.piece_rows())));

    // Its pages are first touched on the workers' threads, below.
    const size_t row_bytes = static_cast<size_t>(writer.width()) * 3;
    const PageBuffer buffer(static_cast<size_t>(rows) * row_bytes);
    unsigned char* const storage = buffer.data();
    const RowRing ring{storage, rows, row_bytes};
    std::mutex mutex;
    std::condition_variable wake;
    // A written piece frees rows for tiles waiting for room.
    PieceLine line(writer, ring, [&] {
        std::lock_guard lock(mutex);
        wake.notify_all();
    });
    int64_t next_tile = 0;
    std::vector<int64_t> tiles_left(static_cast<size_t>(bands), cols);
    int64_t bands_done = 0;  // bands [0, bands_done) are complete
    int touched = 0;         // workers done touching the ring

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
        if (++touched == workers) wake.notify_all();
        wake.wait(lock, [&] { return line.failed() || touched == workers; });
        while (!line.failed()) {
            // Encoding first: it frees the ring and feeds the file.
            lock.unlock();
            const bool encoded = line.encode_one();
            lock.lock();
            if (encoded) continue;
            if (next_tile < tile_count) {
                const int64_t band = next_tile / cols;
                if (std::min(height, (band + 1) * tile) <= line.first_kept() + rows) {
                    const int64_t column = next_tile++ % cols;
                    lock.unlock();
                    try {
                        tiles.render_tile(band, column, worker, ring);
                    } catch (...) {
                        line.fail(std::current_exception());
                        return;
                    }
                    progress.add(std::min(tile, writer.width() - column * tile) *
                                 std::min(tile, height - band * tile));
                    lock.lock();
                    if (--tiles_left[static_cast<size_t>(band)] == 0) {
                        while (bands_done < bands && tiles_left[static_cast<size_t>(bands_done)] == 0)
                            ++bands_done;
                        line.rows_complete(std::min(height, bands_done * tile));
                        wake.notify_all();
                    }
                    continue;
                }
            } else if (line.all_taken()) {
                return;
            }
            // Looked at under the lock that every change takes to wake us;
            // a failure met while the lock was free woke no one.
            if (line.piece_ready() || line.failed()) continue;
            wake.wait(lock);
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(workers));
    try {
        const WorkersLeaveSignals to_this_thread;
        for (int w = 0; w < workers; ++w) pool.emplace_back(work, w);
    } catch (...) {
        line.fail(std::current_exception());
    }
    // This thread writes, in order, each piece as soon as it is encoded.
    line.write_all();
    for (auto& t : pool) t.join();
    line.rethrow_error();
}

}  // namespace tavrin::host
