// One `tavrin render`: the picture streamed band by band into its file,
// with progress and a closing summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/image_writer.h"
#include "settings/settings.h"

namespace tavrin::host {

struct RunOptions {
    std::string output;
    ImageFormat format = ImageFormat::Png;
    // A params file of the settings, written once the picture is: "" for none.
    std::string save_params;
    // Replace read-only files.
    bool force = false;
    int threads = 1;
    bool quiet = false;
};

// The text chunks of every PNG of `s`: the program's name and the settings
// that --from reads back.
TextChunks picture_text(const RenderSettings& s);

// Renders `s` into options.output and its params file: both complete, or
// neither (see OutputFile for streams). Throws std::runtime_error when a
// file cannot be written. The summary goes to stderr when stdout carries a
// file.
void run_render(const RenderSettings& s, const RunOptions& options);

// The writer of `s`'s picture into `file`, with the text chunks every
// picture carries (its settings, so --from renders it again).
std::unique_ptr<ImageWriter> start_picture(const RenderSettings& s, ImageFormat format, std::FILE* file);

// The closing line: file, size, time, mean iterations and speed.
void print_summary(std::FILE* to, const RenderSettings& s, const RunOptions& options, double seconds,
                   double iterations, int64_t samples);

}  // namespace tavrin::host
