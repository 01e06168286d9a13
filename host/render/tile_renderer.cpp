#include "render/tile_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/block_request.h"
#include "render/parallel_for.h"
#include "settings/view.h"

namespace tavrin::host {

namespace {

// Byte shuffles make this several times faster, and x86-64's baseline has
// none: a copy for the CPUs that do, chosen when the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "ssse3", "default")))
#endif
void interleave(unsigned char* __restrict out, const unsigned char* __restrict r,
                const unsigned char* __restrict g, const unsigned char* __restrict b, int n) {
    for (int x = 0; x < n; ++x) {
        out[3 * x] = r[x];
        out[3 * x + 1] = g[x];
        out[3 * x + 2] = b[x];
    }
}

}  // namespace

TileRenderer::TileRenderer(const RenderSettings& s, int threads)
    : s_(s), template_(block_template(s)), threads_(threads), k_(s.supersample) {
    // Each worker's buffer is made by its first tile, so workers that find
    // no tile cost no memory.
    planes_.resize(static_cast<size_t>(threads));
}

void TileRenderer::render_in_strips(render_params& block) {
    // The scan puts row r at y_min + dy + ... + dy (r additions), with
    // dy = (y_max - y_min) / height; a strip of n rows from row r scans the
    // same rows when its own (y_max' - y_r) / n is that dy exactly. One row
    // always does (its dy is never used), so a strip shrinks until its top
    // gives that dy.
    // About one span of the scan (1024 samples) a strip: a stop waits at most
    // that long, and the lanes stay as full as in the whole block.
    const int h = block.height;
    const int strip_rows = std::max(1, 1024 / std::max<int>(1, block.width));
    const double dy = (block.y_max - block.y_min) / static_cast<double>(h);
    double y = block.y_min;
    int64_t sum = 0;
    for (int r = 0; r < h;) {
        stop_check_();
        render_params strip = block;
        int n = std::min(strip_rows, h - r);
        for (;; n = n > 1 ? n / 2 : 1) {
            const double top = y + dy * static_cast<double>(n);
            double fits = top;
            bool found = n == 1;
            for (double t : {top, std::nextafter(top, -HUGE_VAL), std::nextafter(top, HUGE_VAL)})
                if (!found && (t - y) / static_cast<double>(n) == dy) {
                    fits = t;
                    found = true;
                }
            if (found) {
                strip.y_max = n == 1 ? y + dy : fits;
                break;
            }
        }
        strip.y_min = y;
        strip.height = static_cast<int16_t>(n);
        // Row r of the block is memory row h-1-r: the strip's bottom row.
        const ptrdiff_t skip = static_cast<ptrdiff_t>(r) * block.stride;
        strip.red = block.red + skip;
        strip.green = block.green + skip;
        strip.blue = block.blue + skip;
        iTavrin0(&strip);
        sum += std::llround(strip.mean_iter * static_cast<double>(int64_t{block.width} * n));
        for (int i = 0; i < n; ++i) y += dy;
        r += n;
    }
    // Whole counts: the mean the one block would have given.
    block.mean_iter = static_cast<double>(sum) / (static_cast<double>(block.width) * h);
}

void TileRenderer::render_rows(int64_t row0, int rows, unsigned char* rgb, ProgressBar& progress) {
    const int64_t first_band = row0 / s_.tile;
    const int64_t bands = (rows + s_.tile - 1) / s_.tile;
    const int64_t cols = columns();
    const RowRing place{rgb, int64_t{rows}, static_cast<size_t>(s_.width) * 3, row0};
    parallel_for(cols * bands, threads_, [&](int64_t i, int worker) {
        const int64_t band = first_band + i / cols;
        const int64_t column = i % cols;
        render_tile(band, column, worker, place);
        progress.add(std::min<int64_t>(s_.tile, s_.width - column * s_.tile) *
                     std::min<int64_t>(s_.tile, s_.height - band * s_.tile));
    });
}

void TileRenderer::render_tile(int64_t band, int64_t column, int worker, const RowRing& rows) {
    const size_t col0_bytes = static_cast<size_t>(column * s_.tile) * 3;
    const int64_t row0 = band * s_.tile;
    render_tile_into(band, column, worker, [&](int y) { return rows.row(row0 + y) + col0_bytes; });
}

void TileRenderer::render_tile(int64_t band, int64_t column, int worker, unsigned char* rgb, size_t row_bytes) {
    render_tile_into(band, column, worker, [&](int y) { return rgb + static_cast<size_t>(y) * row_bytes; });
}

void TileRenderer::render_tile_into(int64_t band, int64_t column, int worker,
                                    const std::function<unsigned char*(int)>& row_at) {
    const int64_t col0 = column * s_.tile, row0 = band * s_.tile;
    const int tw = static_cast<int>(std::min<int64_t>(s_.tile, s_.width - col0));
    const int th = static_cast<int>(std::min<int64_t>(s_.tile, s_.height - row0));
    const int k = k_;
    const int w = tw * k, h = th * k;
    const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<unsigned char>& buffer = planes_[static_cast<size_t>(worker)];
    const size_t side = static_cast<size_t>(s_.tile) * static_cast<size_t>(k);
    if (buffer.empty()) buffer.resize(3 * side * side);
    unsigned char* red = buffer.data();
    unsigned char* green = red + plane;
    unsigned char* blue = green + plane;
    // Pixels whose shifted sector leaves the wheel keep these bytes: black.
    std::memset(red, 0, 3 * plane);

    render_params block = template_;
    place_block(s_.view, int64_t{s_.width} * k, int64_t{s_.height} * k,
                GridRect{col0 * k, row0 * k, w, h}, block);
    block.width = static_cast<int16_t>(w);
    block.height = static_cast<int16_t>(h);
    // The block's row 0 is its bottom row: it goes last in memory, so the
    // buffer reads top down like the picture.
    block.stride = static_cast<int16_t>(-w);
    const size_t last_row = static_cast<size_t>(h - 1) * static_cast<size_t>(w);
    block.red = red + last_row;
    block.green = green + last_row;
    block.blue = blue + last_row;
    if (stop_check_) {
        render_in_strips(block);
    } else {
        iTavrin0(&block);
    }
    // The mean times the samples is the block's whole sum of counts to well
    // within rounding (at most 2^20 samples of at most 32767).
    count_sum_.fetch_add(std::llround(block.mean_iter * static_cast<double>(plane)), std::memory_order_relaxed);

    if (k == 1) {
        for (int y = 0; y < th; ++y) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
            interleave(row_at(y), red + at, green + at, blue + at, tw);
        }
        return;
    }
    const int area = k * k;
    for (int y = 0; y < th; ++y) {
        unsigned char* out = row_at(y);
        for (int x = 0; x < tw; ++x) {
            const unsigned char* planes[3] = {red, green, blue};
            for (const unsigned char* p : planes) {
                int sum = 0;
                for (int sy = 0; sy < k; ++sy) {
                    const unsigned char* row = p + static_cast<size_t>(y * k + sy) * w + x * k;
                    for (int sx = 0; sx < k; ++sx) sum += row[sx];
                }
                *out++ = static_cast<unsigned char>((sum + area / 2) / area);
            }
        }
    }
}

}  // namespace tavrin::host
