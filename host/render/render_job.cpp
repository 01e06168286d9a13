#include "render/render_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "image/output_file.h"
#include "settings/params_json.h"
#include "settings/png_settings.h"
#include "render/picture_stream.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"

namespace tavrin::host {

void print_summary(std::FILE* to, const RenderSettings& s, const RunOptions& o, double seconds,
                   double iterations, int64_t samples) {
    const double mean = iterations / static_cast<double>(samples);
    const double rate = seconds > 0.0 ? iterations / seconds : 0.0;
    std::fprintf(to, "%s: %dx%d", o.output == "-" ? "standard output" : o.output.c_str(), s.width, s.height);
    if (s.supersample > 1) std::fprintf(to, " (%dx%d samples per pixel)", s.supersample, s.supersample);
    std::fprintf(to, ", %.2f s, mean iterations %.2f, %.1f M pixel-iterations/s\n", seconds, mean, rate / 1e6);
}

std::unique_ptr<ImageWriter> start_picture(const RenderSettings& s, ImageFormat format, std::FILE* file) {
    return make_image_writer(format, file, s.width, s.height, picture_text(s));
}

namespace {

struct PictureWork {
    double iterations = 0;
    int64_t samples = 1;
};

}  // namespace

// The picture into `file`: what the summary reports.
static PictureWork write_picture(const RenderSettings& s, const RunOptions& o, std::FILE* file);

TextChunks picture_text(const RenderSettings& s) {
    return TextChunks{{"Software", "tavrin"}, {kSettingsKey, settings_to_json(s)}};
}

void run_render(const RenderSettings& s, const RunOptions& o) {
    const auto start = std::chrono::steady_clock::now();
    OutputFile out(o.output, o.force);
    std::optional<OutputFile> params;
    if (!o.save_params.empty()) params.emplace(o.save_params, o.force);
    // The writers' own messages know neither the file nor the reason.
    PictureWork work;
    try {
        work = write_picture(s, o, out.stream());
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

PictureWork write_picture(const RenderSettings& s, const RunOptions& o, std::FILE* file) {
    const auto writer = start_picture(s, o.format, file);

    TileRenderer tiles(s, o.threads);
    ProgressBar progress(int64_t{s.width} * s.height, !o.quiet && stderr_is_terminal());
    stream_picture(tiles, *writer, o.threads, progress);
    writer->finish();
    progress.finish();
    return {tiles.iteration_sum(), int64_t{s.width} * s.height * tiles.samples_per_pixel()};
}

}  // namespace tavrin::host
