// Renders the picture tile by tile. Each tile is one request block through
// iTavrin0, or of the deep engine when the settings ask for it (its one
// reference made with the renderer, shared by every tile and thread), or
// through iTavrin0_counts and the colour stage for smooth colouring
// (colour/colour_stage.h); with --supersample K it is a block of K x K samples per pixel,
// averaged into the pixel. The tiles are fixed by the image size and --tile
// alone, so the bytes never depend on --threads. A tile's pixels go
// straight into the rows of the picture, in the files' layout.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "colour/colour_stage.h"
#include "image/image_writer.h"
#include "render/block_engine.h"
#include "render/progress_bar.h"
#include "settings/settings.h"
#include "tavrin.h"

namespace tavrin::host {

class TileRenderer {
public:
    // `threads` workers, numbered from 0, may render at once.
    TileRenderer(const RenderSettings& s, int threads);

    // Band b is the picture's rows [b * tile, (b + 1) * tile); each band has
    // columns() tiles side by side.
    int64_t tile() const { return s_.tile; }
    int64_t columns() const { return (s_.width + s_.tile - 1) / s_.tile; }
    int64_t bands() const { return (s_.height + s_.tile - 1) / s_.tile; }

    // Renders tile `column` of band `band` into its rows of `rows`; at most
    // one call per worker at a time.
    void render_tile(int64_t band, int64_t column, int worker, const RowRing& rows);
    // The same tile into `rgb`, its own top-left pixel first, `row_bytes`
    // apart: for tiles that travel before they reach the picture's rows.
    void render_tile(int64_t band, int64_t column, int worker, unsigned char* rgb, size_t row_bytes);
    // The same tile's counts into `counts` (tile_width x tile_height, rows
    // top down): the very points its picture has, for --supersample 1 only
    // (std::logic_error otherwise). Stops as render_tile does.
    void render_tile_counts(int64_t band, int64_t column, uint32_t* counts);
    // The width of column `column`'s tiles and the height of band `band`'s.
    int tile_width(int64_t column) const {
        return static_cast<int>(std::min<int64_t>(s_.tile, s_.width - column * s_.tile));
    }
    int tile_height(int64_t band) const {
        return static_cast<int>(std::min<int64_t>(s_.tile, s_.height - band * s_.tile));
    }

    // Renders image rows [row0, row0 + rows) into `rgb`, three bytes per
    // pixel, width*3 bytes per row, on all threads. row0 is a multiple of
    // the tile size, and so is rows unless they reach the last row.
    void render_rows(int64_t row0, int rows, unsigned char* rgb, ProgressBar& progress);

    // Asked between pieces of every tile from now on; it throws to stop. A
    // block runs to its end once started, so a tile that must be stoppable
    // is rendered as pieces of about a thousand samples, each starting at
    // the very coordinates the whole block's scan reaches and stepping by
    // the same dx and dy: the same points, the same bytes.
    void set_stop_check(std::function<void()> check) { stop_check_ = std::move(check); }

    // Sum of the iteration counts of every sample rendered so far.
    double iteration_sum() const { return static_cast<double>(count_sum_.load()); }
    int64_t samples_per_pixel() const { return int64_t{k_} * k_; }

private:
    // Renders the tile; row_at(y) is where its row y goes.
    void render_tile_into(int64_t band, int64_t column, int worker,
                          const std::function<unsigned char*(int)>& row_at);

    // Renders `block` in pieces, asking stop_check_ before each; `one`
    // renders a piece whose planes start `skip` elements after the block's.
    void render_in_pieces(render_params& block, const std::function<void(render_params&, ptrdiff_t)>& one);
    // The deep engine's block of samples `r`, in pieces of rows when a stop
    // may come between them; returns its sum of counts.
    // With `counts`, the samples' counts (and, with `values`, their escape
    // values) go there instead, for the colour stage.
    uint64_t render_deep(const GridRect& r, unsigned char* red, unsigned char* green, unsigned char* blue,
                         uint32_t* counts, float* values = nullptr);

    RenderSettings s_;
    render_params template_;
    std::shared_ptr<const BlockEngine> deep_;  // null: the module
    std::function<void()> stop_check_;
    int threads_;
    int k_;
    std::vector<std::vector<unsigned char>> planes_;  // one buffer per worker
    // The counts (and escape values, where not null) of samples `r` of the
    // sample grid, in pieces when a stop may come; returns their sum.
    uint64_t sample_counts(const GridRect& r, uint32_t* counts, float* values);
    // The histogram of every sample's count, for an equalised palette.
    void equalise();
    // A worker's planes of counts and escape values for the colour stage,
    // after the whole picture's histogram where the palette is equalised.
    struct StagePlanes {
        uint32_t* counts;
        float* values;
    };
    StagePlanes stage_planes(int worker);

    std::optional<ColourStage> stage_;                // smooth colouring only
    std::once_flag equalised_;
    std::vector<std::vector<uint32_t>> counts_;      // its numbers, per worker
    std::vector<std::vector<float>> values_;
    // Whole counts add up in any order: the same sum for every thread count.
    std::atomic<int64_t> count_sum_{0};
};

}  // namespace tavrin::host
