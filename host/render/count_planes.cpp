/*
 * Cuts the picture into tiles, has them computed in parallel and gathers their numbers in
 * whole-picture planes. Deep settings get blocks from the engine, which are copied row by row;
 * others let the module write into the planes through negative strides. Tiles never overlap, so
 * the threads share the planes without a lock.
 */
#include "render/count_planes.h"

#include <algorithm>
#include <memory>

#include "render/block_engine.h"
#include "render/block_request.h"
#include "render/parallel_for.h"
#include "settings/view.h"
#include "tavrin.h"

namespace tavrin::host {

namespace {

// Calls f(col0, row0, w, h) for every tile of the picture's grid, on
// `threads` threads.
template <class F>
void each_tile(const RenderSettings& s, int threads, F&& f) {
    const int64_t tile = s.tile;
    // Rounded up, so the last column and band may be partial: width 250 with tile 100 gives 3
    // columns, and index 5 starts at column 200, row 100 and is 50 wide.
    const int64_t cols = (s.width + tile - 1) / tile, bands = (s.height + tile - 1) / tile;
    parallel_for(cols * bands, threads, [&](int64_t i, int) {
        const int64_t col0 = (i % cols) * tile, row0 = (i / cols) * tile;
        f(col0, row0, static_cast<int>(std::min<int64_t>(tile, s.width - col0)),
          static_cast<int>(std::min<int64_t>(tile, s.height - row0)));
    });
}

// The deep engine's counts and escape values, its tiles placed as the
// picture's.
void deep_planes(const RenderSettings& s, int threads, CountPlanes& out) {
    const std::shared_ptr<const BlockEngine> engine = make_deep_engine(s);
    each_tile(s, threads, [&](int64_t col0, int64_t row0, int w, int h) {
        // Kept per thread so that later tiles can reuse the storage; the resize below fits it to
        // smaller edge tiles.
        thread_local std::vector<uint32_t> block;
        thread_local std::vector<float> values;
        const bool want_values = !out.escape_values.empty();
        block.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        values.resize(want_values ? block.size() : 0);
        // The counts are computed even when only escape values are wanted, since only the values
        // pointer may be null.
        engine->render_counts(GridRect{col0, row0, w, h}, block.data(), want_values ? values.data() : nullptr);
        for (int y = 0; y < h; ++y) {
            const size_t from = static_cast<size_t>(y) * static_cast<size_t>(w);
            const size_t to = static_cast<size_t>(row0 + y) * static_cast<size_t>(s.width) + static_cast<size_t>(col0);
            if (!out.counts.empty()) std::copy_n(block.data() + from, w, out.counts.data() + to);
            if (want_values) std::copy_n(values.data() + from, w, out.escape_values.data() + to);
        }
    });
}

}  // namespace

CountPlanes render_count_planes(const RenderSettings& s, int threads, bool counts, bool escape_values) {
    CountPlanes out;
    const size_t pixels = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    // A plane not asked for stays empty, which is how deep_planes knows to skip it.
    if (counts) out.counts.resize(pixels);
    if (escape_values) out.escape_values.resize(pixels);
    if (s.deep) {
        if (counts || escape_values) deep_planes(s, threads, out);
        return out;
    }
    const render_params base = block_template(s);
    each_tile(s, threads, [&](int64_t col0, int64_t row0, int w, int h) {
        render_params block = base;
        place_block(s.view, s.width, s.height, GridRect{col0, row0, w, h}, block);
        block.width = static_cast<int16_t>(w);
        block.height = static_cast<int16_t>(h);
        // The block's row 0 is its bottom row: it goes last, so the planes
        // read top down like the picture.
        const size_t last = static_cast<size_t>(row0 + h - 1) * static_cast<size_t>(s.width) + static_cast<size_t>(col0);
        // Each later block row lands one picture row higher: a tile at row 64 with 32 rows starts
        // at row 95 and ends at row 64.
        const auto stride = -static_cast<int32_t>(s.width);
        const tavrin_count_planes planes{counts ? out.counts.data() + last : nullptr,
                                         escape_values ? out.escape_values.data() + last : nullptr, stride, stride};
        iTavrin0_counts(&block, &planes);
    });
    return out;
}

}  // namespace tavrin::host
