// Renders rows of the picture tile by tile on all threads. Each tile is one
// request block through iTavrin0; with --supersample K it is a block of
// K x K samples per pixel, averaged into the pixel. The tiles are fixed by
// the image size and --tile alone, so the bytes never depend on --threads.
#pragma once

#include <cstdint>
#include <vector>

#include "render/progress_bar.h"
#include "settings/settings.h"
#include "tavrin.h"

namespace tavrin::host {

class TileRenderer {
public:
    TileRenderer(const RenderSettings& s, int threads);

    // Renders image rows [row0, row0 + rows) into `rgb`, three bytes per
    // pixel, width*3 bytes per row. row0 is a multiple of the tile size.
    void render_rows(int64_t row0, int rows, unsigned char* rgb, ProgressBar& progress);

    // Sum of the iteration counts of every sample rendered so far.
    double iteration_sum() const { return iteration_sum_; }
    int64_t samples_per_pixel() const { return int64_t{k_} * k_; }

private:
    void render_tile(int64_t col0, int64_t row0, int tw, int th, int worker, unsigned char* rgb,
                     int64_t batch_row0, double& count_sum);

    RenderSettings s_;
    render_params template_;
    int threads_;
    int k_;
    std::vector<std::vector<unsigned char>> planes_;  // one buffer per thread
    double iteration_sum_ = 0.0;
};

}  // namespace tavrin::host
