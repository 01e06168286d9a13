// One `tavrin render`: the picture streamed band by band into its file,
// with progress and a closing summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/image_writer.h"
#include "image/output_file.h"
#include "settings/settings.h"

namespace tavrin::host {

struct RunOptions {
    std::string output;
    ImageFormat format = ImageFormat::Png;
    // A params file of the settings, written once the picture is: "" for none.
    std::string save_params;
    // The pixels' counts (uint32) and escape values (float32) as .npy
    // files beside the picture: "" for none.
    std::string counts;
    std::string escape_values;
    // Replace read-only files; how the host's messages say so.
    bool force = false;
    std::string force_hint = "give --force";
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

// The files of one render: the picture, its params file and its count
// files, all complete or none. Whoever streams the picture (a process, MPI's rank 0) opens
// them before any work and completes them through here.
class PictureFiles {
public:
    // Opens both places at once, so that an unwritable one is found before
    // any work, and starts the picture in options.format.
    PictureFiles(const RenderSettings& s, const RunOptions& options);

    ImageWriter& writer() { return *writer_; }
    // Runs `write`, which gives writer() every row or piece, then finishes
    // the picture, writes the params file and gives both their names. An
    // error names the file and the system's reason when a file met one;
    // the temporary files go when this object does.
    void complete(const std::function<void(ImageWriter&)>& write);
    // Where the closing summary goes: stderr when stdout carries a file.
    std::FILE* summary_stream() const;
    // The count and escape-value files, where asked for: filled before
    // complete(), which gives them their names with the others.
    OutputFile* counts_file() { return counts_ ? &*counts_ : nullptr; }
    OutputFile* escape_file() { return escape_ ? &*escape_ : nullptr; }

private:
    const RenderSettings& settings_;
    OutputFile out_;
    std::optional<OutputFile> params_;
    std::optional<OutputFile> counts_, escape_;
    std::unique_ptr<ImageWriter> writer_;  // writes into out_: goes first
};

// The writer of `s`'s picture into `file`, with the text chunks every
// picture carries (its settings, so --from renders it again).
std::unique_ptr<ImageWriter> start_picture(const RenderSettings& s, ImageFormat format, std::FILE* file);

// The closing line: file, size, time, threads (options.threads, those of
// every rank when there are several), mean iterations and speed.
void print_summary(std::FILE* to, const RenderSettings& s, const RunOptions& options, double seconds,
                   double iterations, int64_t samples, int ranks = 1);

}  // namespace tavrin::host
