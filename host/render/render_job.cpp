/*
 * Renders one picture into its files and prints the closing line. run_render opens every output
 * through PictureFiles, fills the count files where asked for, then has complete() stream the
 * picture into the writer. complete() writes and closes each file before it commits the first, so
 * a failed write throws before any commit.
 */
#include "render/render_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "settings/params_json.h"
#include "settings/png_settings.h"
#include "image/npy_file.h"
#include "render/count_planes.h"
#include "render/picture_stream.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"

namespace tavrin::host {

void print_summary(std::FILE* to, const RenderSettings& s, const RunOptions& o, double seconds,
                   double iterations, int64_t samples, int ranks) {
    const double mean = iterations / static_cast<double>(samples);
    // A run too short for the clock reports a rate of 0 instead of dividing by zero; 3e9
    // iterations in 1.5 s print as 2000.0 M.
    const double rate = seconds > 0.0 ? iterations / seconds : 0.0;
    std::fprintf(to, "%s: %dx%d", o.output == "-" ? "standard output" : o.output.c_str(), s.width, s.height);
    if (s.supersample > 1) std::fprintf(to, " (%dx%d samples per pixel)", s.supersample, s.supersample);
    std::fprintf(to, ", %.2f s on %d thread%s", seconds, o.threads, o.threads == 1 ? "" : "s");
    if (ranks > 1) std::fprintf(to, " of %d ranks", ranks);
    std::fprintf(to, ", mean iterations %.2f, %.1f M pixel-iterations/s\n", mean, rate / 1e6);
}

std::unique_ptr<ImageWriter> start_picture(const RenderSettings& s, ImageFormat format, std::FILE* file) {
    return make_image_writer(format, file, s.width, s.height, picture_text(s));
}

TextChunks picture_text(const RenderSettings& s) {
    return TextChunks{{"Software", "tavrin"}, {kSettingsKey, settings_to_json(s)}};
}

PictureFiles::PictureFiles(const RenderSettings& s, const RunOptions& o)
    : settings_(s), out_(o.output, o.force, o.force_hint) {
    if (!o.save_params.empty()) params_.emplace(o.save_params, o.force, o.force_hint);
    if (!o.counts.empty()) counts_.emplace(o.counts, o.force, o.force_hint);
    if (!o.escape_values.empty()) escape_.emplace(o.escape_values, o.force, o.force_hint);
    try {
        writer_ = start_picture(s, o.format, out_.stream());
    } catch (const std::exception&) {
        // This may throw an error of its own, which then replaces the writer's; if it returns, the
        // writer's exception goes on unchanged.
        out_.throw_write_error();
        throw;
    }
}

void PictureFiles::complete(const std::function<void(ImageWriter&)>& write) {
    try {
        write(*writer_);
        writer_->finish();
        // Closing stays inside the try, so an error that shows up only here is reported like one
        // from a row.
        out_.close();
    } catch (const std::exception&) {
        // The writers' own messages know neither the file nor the reason.
        out_.throw_write_error();
        throw;
    }
    if (params_) {
        params_->write(settings_file_text(settings_));
        params_->close();
    }
    for (auto* data : {&counts_, &escape_})
        if (*data) (*data)->close();
    // The picture, params and count files are all written and closed by now; only the commits are
    // left.
    out_.commit();
    if (params_) params_->commit();
    for (auto* data : {&counts_, &escape_})
        if (*data) (*data)->commit();
}

std::FILE* PictureFiles::summary_stream() const {
    return out_.shares_stdout() || (params_ && params_->shares_stdout()) ? stderr : stdout;
}

void run_render(const RenderSettings& s, const RunOptions& o) {
    const auto start = std::chrono::steady_clock::now();
    PictureFiles files(s, o);
    if (files.counts_file() || files.escape_file()) {
        // One call yields both planes. They live only in this block, so their memory is freed
        // before the picture is rendered.
        const CountPlanes data = render_count_planes(s, o.threads, files.counts_file(), files.escape_file());
        if (OutputFile* f = files.counts_file()) write_npy(*f, data.counts.data(), s.height, s.width);
        if (OutputFile* f = files.escape_file()) write_npy(*f, data.escape_values.data(), s.height, s.width);
    }
    TileRenderer tiles(s, o.threads);
    // Widened before multiplying: 100000 x 50000 pixels would overflow a 32-bit int. Declared
    // after files, the bar is also destroyed first if streaming throws.
    ProgressBar progress(int64_t{s.width} * s.height, !o.quiet && stderr_is_terminal());
    files.complete([&](ImageWriter& writer) { stream_picture(tiles, writer, o.threads, progress); });
    // Clears the bar before the summary, which may go to the same terminal.
    progress.finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!o.quiet)
        print_summary(files.summary_stream(), s, o, seconds, tiles.iteration_sum(),
                      int64_t{s.width} * s.height * tiles.samples_per_pixel());
}

}  // namespace tavrin::host
