#include "render/render_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "image/output_file.h"
#include "settings/params_json.h"
#include "settings/png_settings.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"

namespace tavrin::host {

namespace {

constexpr int64_t kBatchBytes = int64_t{32} << 20;

void print_summary(const RenderSettings& s, const RunOptions& o, double seconds, double iterations,
                   int64_t samples) {
    const double mean = iterations / static_cast<double>(samples);
    const double rate = seconds > 0.0 ? iterations / seconds : 0.0;
    std::printf("%s: %dx%d", o.output.c_str(), s.width, s.height);
    if (s.supersample > 1) std::printf(" (%dx%d samples per pixel)", s.supersample, s.supersample);
    std::printf(", %.2f s, mean iterations %.2f, %.1f M pixel-iterations/s\n", seconds, mean, rate / 1e6);
}

}  // namespace

int rows_per_batch(const RenderSettings& s) {
    const int64_t row_bytes = int64_t{s.width} * 3;
    const int64_t bands = std::max<int64_t>(1, kBatchBytes / (row_bytes * s.tile));
    return static_cast<int>(std::min<int64_t>(bands * s.tile, s.height));
}

void run_render(const RenderSettings& s, const RunOptions& o) {
    const auto start = std::chrono::steady_clock::now();
    OutputFile out(o.output);
    const TextChunks text{{"Software", "tavrin"}, {kSettingsKey, settings_to_json(s)}};
    const auto writer = make_image_writer(o.format, out.stream(), s.width, s.height, text);

    TileRenderer tiles(s, o.threads);
    ProgressBar progress(int64_t{s.width} * s.height, !o.quiet && stderr_is_terminal());
    // Two batches: the file takes one while the tiles of the next are
    // rendered, so compressing the PNG costs no time of its own.
    const int batch = rows_per_batch(s);
    std::vector<unsigned char> rgb[2];
    for (auto& buffer : rgb) buffer.resize(static_cast<size_t>(batch) * static_cast<size_t>(s.width) * 3);
    std::thread writing;
    std::exception_ptr write_error;
    auto wait_for_writer = [&] {
        if (writing.joinable()) writing.join();
        if (write_error) std::rethrow_exception(write_error);
    };
    int which = 0;
    for (int64_t row0 = 0; row0 < s.height; row0 += batch, which ^= 1) {
        const int rows = static_cast<int>(std::min<int64_t>(batch, s.height - row0));
        tiles.render_rows(row0, rows, rgb[which].data(), progress);
        wait_for_writer();
        writing = std::thread([&writer, &write_error, data = rgb[which].data(), rows] {
            try {
                writer->write_rows(data, rows);
            } catch (...) {
                write_error = std::current_exception();
            }
        });
    }
    wait_for_writer();
    writer->finish();
    progress.finish();
    out.commit();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!o.quiet)
        print_summary(s, o, seconds, tiles.iteration_sum(),
                      int64_t{s.width} * s.height * tiles.samples_per_pixel());
}

}  // namespace tavrin::host
