#include "render/render_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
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

void print_summary(std::FILE* to, const RenderSettings& s, const RunOptions& o, double seconds,
                   double iterations, int64_t samples) {
    const double mean = iterations / static_cast<double>(samples);
    const double rate = seconds > 0.0 ? iterations / seconds : 0.0;
    std::fprintf(to, "%s: %dx%d", o.output == "-" ? "standard output" : o.output.c_str(), s.width, s.height);
    if (s.supersample > 1) std::fprintf(to, " (%dx%d samples per pixel)", s.supersample, s.supersample);
    std::fprintf(to, ", %.2f s, mean iterations %.2f, %.1f M pixel-iterations/s\n", seconds, mean, rate / 1e6);
}

struct PictureWork {
    double iterations = 0;
    int64_t samples = 1;
};

}  // namespace

// The picture into `file`: what the summary reports.
static PictureWork stream_picture(const RenderSettings& s, const RunOptions& o, std::FILE* file);

int rows_per_batch(const RenderSettings& s) {
    const int64_t row_bytes = int64_t{s.width} * 3;
    const int64_t bands = std::max<int64_t>(1, kBatchBytes / (row_bytes * s.tile));
    return static_cast<int>(std::min<int64_t>(bands * s.tile, s.height));
}

void run_render(const RenderSettings& s, const RunOptions& o) {
    const auto start = std::chrono::steady_clock::now();
    OutputFile out(o.output, o.force);
    std::optional<OutputFile> params;
    if (!o.save_params.empty()) params.emplace(o.save_params, o.force);
    // The writers' own messages know neither the file nor the reason.
    PictureWork work;
    try {
        work = stream_picture(s, o, out.stream());
        out.close();
    } catch (const std::exception&) {
        out.throw_write_error();
        throw;
    }
    if (params) {
        params->write(settings_file_text(s));
        params->close();
    }
    out.commit();
    if (params) params->commit();

    const bool stdout_taken = out.shares_stdout() || (params && params->shares_stdout());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!o.quiet)
        print_summary(stdout_taken ? stderr : stdout, s, o, seconds, work.iterations, work.samples);
}

PictureWork stream_picture(const RenderSettings& s, const RunOptions& o, std::FILE* file) {
    const TextChunks text{{"Software", "tavrin"}, {kSettingsKey, settings_to_json(s)}};
    const auto writer = make_image_writer(o.format, file, s.width, s.height, text);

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
    return {tiles.iteration_sum(), int64_t{s.width} * s.height * tiles.samples_per_pixel()};
}

}  // namespace tavrin::host
