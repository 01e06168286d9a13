#include "render/tile_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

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
    if (s.deep) deep_ = make_deep_engine(s);
    // Each worker's buffer is made by its first tile, so workers that find
    // no tile cost no memory.
    planes_.resize(static_cast<size_t>(threads));
    if (s.colouring == Colouring::Smooth) {
        stage_.emplace(s.palette, s.iterations);
        counts_.resize(static_cast<size_t>(threads));
        values_.resize(static_cast<size_t>(threads));
    }
}

namespace {

// A piece of n steps along one axis, starting at `start` (a value of the
// axis' chain of additions): its far edge, such that (edge - start) / n is
// `step` exactly, so the piece's own chain is the block's. One step always
// fits (its step is never used), so the piece shrinks until one of the
// nearest edges fits.
int piece_steps(double start, double step, int most, double& edge) {
    for (int n = most;; n = n > 1 ? n / 2 : 1) {
        if (n == 1) {
            edge = start + step;
            return 1;
        }
        const double near = start + step * static_cast<double>(n);
        for (double t : {near, std::nextafter(near, -HUGE_VAL), std::nextafter(near, HUGE_VAL)})
            if ((t - start) / static_cast<double>(n) == step) {
                edge = t;
                return n;
            }
    }
}

}  // namespace

void TileRenderer::render_in_pieces(render_params& block,
                                    const std::function<void(render_params&, ptrdiff_t)>& one) {
    // The scan puts column k at x_min + dx + ... + dx (k additions) and row
    // r at y_min + dy + ... + dy, with dx = (x_max - x_min) / width and dy
    // likewise: a piece that starts at those values and steps by the same
    // dx and dy scans the same points, hence the same counts and colours.
    // About one span of the scan (1024 samples) a piece: a stop waits at
    // most that long, and the lanes stay as full as in the whole block.
    const int w = block.width, h = block.height;
    const double dx = (block.x_max - block.x_min) / static_cast<double>(w);
    const double dy = (block.y_max - block.y_min) / static_cast<double>(h);
    const int piece_columns = std::min(w, 256);
    const int piece_rows = std::max(1, 1024 / piece_columns);
    int64_t sum = 0;
    double y = block.y_min;
    for (int r = 0; r < h;) {
        double y_top = 0.0;
        const int n = piece_steps(y, dy, std::min(piece_rows, h - r), y_top);
        double x = block.x_min;
        for (int c = 0; c < w;) {
            stop_check_();
            double x_right = 0.0;
            const int m = piece_steps(x, dx, std::min(piece_columns, w - c), x_right);
            render_params piece = block;
            piece.x_min = x;
            piece.x_max = x_right;
            piece.y_min = y;
            piece.y_max = y_top;
            piece.width = static_cast<int16_t>(m);
            piece.height = static_cast<int16_t>(n);
            // Row r is the block's bottom row r: stride rows from its first.
            one(piece, static_cast<ptrdiff_t>(r) * block.stride + c);
            sum += std::llround(piece.mean_iter * static_cast<double>(int64_t{m} * n));
            for (int i = 0; i < m; ++i) x += dx;
            c += m;
        }
        for (int i = 0; i < n; ++i) y += dy;
        r += n;
    }
    // Whole counts: the mean the one block would have given.
    block.mean_iter = static_cast<double>(sum) / (static_cast<double>(w) * h);
}

uint64_t TileRenderer::render_deep(const GridRect& r, unsigned char* red, unsigned char* green,
                                   unsigned char* blue, uint32_t* counts, float* values) {
    // Counts (and escape values) for the colour stage, else the engine's own wheel.
    const auto one = [&](const GridRect& part, size_t at) {
        return counts ? deep_->render_counts(part, counts + at, values ? values + at : nullptr)
                      : deep_->render(part, red + at, green + at, blue + at);
    };
    if (!stop_check_) return one(r, 0);
    // Pixels are placed each on its own, so any cut gives the same bytes.
    const int rows = std::max(1, 1024 / r.width);
    uint64_t sum = 0;
    for (int y = 0; y < r.height; y += rows) {
        stop_check_();
        const int n = std::min(rows, r.height - y);
        sum += one(GridRect{r.col0, r.row0 + y, r.width, n}, static_cast<size_t>(y) * static_cast<size_t>(r.width));
    }
    return sum;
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

void TileRenderer::render_tile_counts(int64_t band, int64_t column, uint32_t* counts) {
    if (k_ != 1) throw std::logic_error("the counts of a tile are those of one sample per pixel");
    sample_counts(GridRect{column * s_.tile, band * s_.tile, tile_width(column), tile_height(band)}, counts, nullptr);
}

uint64_t TileRenderer::sample_counts(const GridRect& r, uint32_t* counts, float* values) {
    if (deep_) return render_deep(r, nullptr, nullptr, nullptr, counts, values);
    render_params block = template_;
    place_block(s_.view, int64_t{s_.width} * k_, int64_t{s_.height} * k_, r, block);
    block.width = static_cast<int16_t>(r.width);
    block.height = static_cast<int16_t>(r.height);
    // The block's row 0 is its bottom row: it goes last in memory, so the
    // planes read top down like the picture.
    block.stride = static_cast<int16_t>(-r.width);
    const size_t last_row = static_cast<size_t>(r.height - 1) * static_cast<size_t>(r.width);
    const auto one = [&](render_params& piece, ptrdiff_t skip) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(last_row) + skip;
        const tavrin_count_planes planes{counts + at, values ? values + at : nullptr, block.stride, block.stride};
        iTavrin0_counts(&piece, &planes);
    };
    if (stop_check_) render_in_pieces(block, one);
    else one(block, 0);
    return static_cast<uint64_t>(std::llround(block.mean_iter * static_cast<double>(r.width) * r.height));
}

void TileRenderer::equalise() {
    // Every sample's count, tile by tile as the picture's, into one
    // histogram: whole numbers, the same sums in any order.
    const int64_t cols = columns(), tiles = cols * bands();
    const size_t side = static_cast<size_t>(s_.tile) * static_cast<size_t>(k_);
    std::vector<std::vector<uint64_t>> part(static_cast<size_t>(threads_));
    parallel_for(tiles, threads_, [&](int64_t i, int worker) {
        const int64_t band = i / cols, column = i % cols;
        std::vector<uint32_t>& counts = counts_[static_cast<size_t>(worker)];
        if (counts.empty()) counts.resize(side * side);
        const GridRect r{column * s_.tile * k_, band * s_.tile * k_, tile_width(column) * k_, tile_height(band) * k_};
        sample_counts(r, counts.data(), nullptr);
        std::vector<uint64_t>& h = part[static_cast<size_t>(worker)];
        h.resize(static_cast<size_t>(s_.iterations), 0);
        for (size_t j = 0; j < static_cast<size_t>(r.width) * r.height; ++j)
            if (counts[j] < h.size()) ++h[counts[j]];
    });
    std::vector<uint64_t> histogram(static_cast<size_t>(s_.iterations), 0);
    for (const auto& h : part)
        for (size_t n = 0; n < h.size(); ++n) histogram[n] += h[n];
    stage_->equalise(histogram);
}

TileRenderer::StagePlanes TileRenderer::stage_planes(int worker) {
    if (s_.palette.mapping == GradientMapping::Histogram) std::call_once(equalised_, [&] { equalise(); });
    const size_t side = static_cast<size_t>(s_.tile) * static_cast<size_t>(k_);
    std::vector<uint32_t>& counts = counts_[static_cast<size_t>(worker)];
    std::vector<float>& values = values_[static_cast<size_t>(worker)];
    if (counts.empty()) counts.resize(side * side);
    if (values.empty()) values.resize(side * side);
    return {counts.data(), values.data()};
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
    // The colour stage writes every sample.
    if (!stage_) std::memset(red, 0, 3 * plane);

    if (deep_) {
        // Counts and escape values for the colour stage, as the module's.
        const StagePlanes numbers = stage_ ? stage_planes(worker) : StagePlanes{nullptr, nullptr};
        const uint64_t sum =
            render_deep(GridRect{col0 * k, row0 * k, w, h}, red, green, blue, numbers.counts, numbers.values);
        if (stage_) stage_->paint(numbers.counts, numbers.values, plane, red, green, blue);
        count_sum_.fetch_add(static_cast<int64_t>(sum), std::memory_order_relaxed);
    } else {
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
    if (stage_) {
        // The numbers in the planes' layout, then the colours from them.
        const StagePlanes numbers = stage_planes(worker);
        block.mean_iter = static_cast<double>(sample_counts(GridRect{col0 * k, row0 * k, w, h}, numbers.counts,
                                                            numbers.values)) /
                          static_cast<double>(plane);
        if (k == 1) {
            // One sample a pixel: straight into the rows.
            count_sum_.fetch_add(std::llround(block.mean_iter * static_cast<double>(plane)), std::memory_order_relaxed);
            for (int y = 0; y < th; ++y) {
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
                stage_->paint_rgb(numbers.counts + at, numbers.values + at, static_cast<size_t>(tw), row_at(y));
            }
            return;
        }
        stage_->paint(numbers.counts, numbers.values, plane, red, green, blue);
    } else if (stop_check_) {
        render_in_pieces(block, [](render_params& piece, ptrdiff_t skip) {
            piece.red += skip;
            piece.green += skip;
            piece.blue += skip;
            iTavrin0(&piece);
        });
    } else {
        iTavrin0(&block);
    }
    // The mean times the samples is the block's whole sum of counts to well
    // within rounding (at most 2^20 samples of at most 32767).
    count_sum_.fetch_add(std::llround(block.mean_iter * static_cast<double>(plane)), std::memory_order_relaxed);
    }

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
