/*
 * Picks the writer for a format and works out how many pieces a picture splits into.
 */
#include "image/image_writer.h"

namespace tavrin::host {

int64_t ImageWriter::pieces() const {
    const int64_t rows = piece_rows();
    // Rounds up: 10 rows in pieces of 4 make 3.
    return (height_ + rows - 1) / rows;
}

std::unique_ptr<ImageWriter> make_image_writer(ImageFormat format, std::FILE* out, int64_t width,
                                               int64_t height, const TextChunks& text) {
    if (format == ImageFormat::Ppm) return make_ppm_writer(out, width, height);
    return make_png_writer(out, width, height, text);
}

}  // namespace tavrin::host
