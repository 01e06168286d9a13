// Picture files written row by row, top row first: a picture never has to
// be whole in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::host {

enum class ImageFormat { Png, Ppm };

using TextChunks = std::vector<std::pair<std::string, std::string>>;

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // `rows` rows of width*3 bytes (red, green, blue per pixel).
    virtual void write_rows(const unsigned char* rgb, int rows) = 0;
    // After the last row: completes the file's structure.
    virtual void finish() = 0;
};

// Starts a picture of width x height in `out`, which stays the caller's.
// PNG keeps `text` as text chunks; PPM has no place for it.
std::unique_ptr<ImageWriter> make_image_writer(ImageFormat format, std::FILE* out, int64_t width,
                                               int64_t height, const TextChunks& text);

std::unique_ptr<ImageWriter> make_png_writer(std::FILE* out, int64_t width, int64_t height,
                                             const TextChunks& text);
std::unique_ptr<ImageWriter> make_ppm_writer(std::FILE* out, int64_t width, int64_t height);

}  // namespace tavrin::host
