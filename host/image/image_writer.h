// Picture files written top row first: a picture never has to be whole in
// memory. Rows arrive either in order through write_rows, or as pieces of
// piece_rows() rows that any thread encodes and one thread then writes in
// order; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::host {

enum class ImageFormat { Png, Ppm };

using TextChunks = std::vector<std::pair<std::string, std::string>>;

// Rows of width*3 bytes (red, green, blue per pixel) kept in a ring of
// `capacity` rows: picture row r (from `first` on) lives in slot
// (r - first) % capacity.
struct RowRing {
    unsigned char* base = nullptr;
    int64_t capacity = 0;
    size_t row_bytes = 0;
    int64_t first = 0;

    unsigned char* row(int64_t r) const {
        return base + static_cast<size_t>((r - first) % capacity) * row_bytes;
    }
};

// One piece's encoded bytes, from encode_piece to write_piece.
struct EncodedPiece {
    std::vector<unsigned char> bytes;
    uint32_t check = 0;   // PNG: adler32 of the bytes the piece compressed
    size_t raw_bytes = 0;  // PNG: how many bytes that was
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;

    // `rows` rows of width*3 bytes, the next ones of the picture.
    virtual void write_rows(const unsigned char* rgb, int rows) = 0;

    // Piece k holds rows [k * piece_rows(), (k + 1) * piece_rows()), the
    // last one fewer. Fixed by the picture's size alone.
    virtual int piece_rows() const = 0;
    int64_t pieces() const;
    // Encodes piece k from `rows`, which must hold its rows and the row just
    // above it. Safe to call from several threads at once.
    virtual void encode_piece(int64_t k, const RowRing& rows, EncodedPiece& out) const = 0;
    // Writes an encoded piece; called for k = 0, 1, 2... in order. `rows`
    // still holds the piece's rows.
    virtual void write_piece(int64_t k, const RowRing& rows, const EncodedPiece& piece) = 0;

    // After the last row or piece: completes the file's structure.
    virtual void finish() = 0;

    int64_t width() const { return width_; }
    int64_t height() const { return height_; }

protected:
    ImageWriter(int64_t width, int64_t height) : width_(width), height_(height) {}

private:
    int64_t width_, height_;
};

// Starts a picture of width x height in `out`, which stays the caller's.
// PNG keeps `text` as text chunks; PPM has no place for it.
std::unique_ptr<ImageWriter> make_image_writer(ImageFormat format, std::FILE* out, int64_t width,
                                               int64_t height, const TextChunks& text);

// PNG: 8-bit RGB, `text` as tEXt chunks before the image data. Every row
// takes the "up" filter; pieces of about 256 KiB of filtered rows are
// deflated on their own (zlib's run-length strategy, a fresh dictionary
// each) into one zlib stream, one IDAT chunk per piece. The bytes depend on
// the width, the height and the pixels alone.
std::unique_ptr<ImageWriter> make_png_writer(std::FILE* out, int64_t width, int64_t height,
                                             const TextChunks& text);
std::unique_ptr<ImageWriter> make_ppm_writer(std::FILE* out, int64_t width, int64_t height);

}  // namespace tavrin::host
