#include "render/tile_renderer.h"

#include <algorithm>
#include <cstring>

#include "render/block_request.h"
#include "render/parallel_for.h"
#include "settings/view.h"

namespace tavrin::host {

TileRenderer::TileRenderer(const RenderSettings& s, int threads)
    : s_(s), template_(block_template(s)), threads_(threads), k_(s.supersample) {
    // Each thread's buffer is made by its first tile, so threads that find
    // no tile cost no memory.
    planes_.resize(static_cast<size_t>(threads));
}

void TileRenderer::render_rows(int64_t row0, int rows, unsigned char* rgb, ProgressBar& progress) {
    const int64_t tile = s_.tile;
    const int64_t cols = (s_.width + tile - 1) / tile;
    const int64_t bands = (rows + tile - 1) / tile;
    std::vector<double> sums(static_cast<size_t>(cols * bands));
    parallel_for(cols * bands, threads_, [&](int64_t i, int worker) {
        const int64_t col0 = (i % cols) * tile;
        const int64_t band_row0 = row0 + (i / cols) * tile;
        const int tw = static_cast<int>(std::min(tile, s_.width - col0));
        const int th = static_cast<int>(std::min(tile, row0 + rows - band_row0));
        render_tile(col0, band_row0, tw, th, worker, rgb, row0, sums[static_cast<size_t>(i)]);
        progress.add(int64_t{tw} * th);
    });
    // In tile order, so the summary is the same for every thread count.
    for (double sum : sums) iteration_sum_ += sum;
}

void TileRenderer::render_tile(int64_t col0, int64_t row0, int tw, int th, int worker,
                               unsigned char* rgb, int64_t batch_row0, double& count_sum) {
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
    iTavrin0(&block);
    count_sum = block.mean_iter * static_cast<double>(plane);

    const int area = k * k;
    const size_t row_bytes = static_cast<size_t>(s_.width) * 3;
    for (int y = 0; y < th; ++y) {
        unsigned char* out = rgb + static_cast<size_t>(row0 - batch_row0 + y) * row_bytes +
                             static_cast<size_t>(col0) * 3;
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
