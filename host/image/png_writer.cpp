// PNG: libpng writes the container (signature, header, text chunks, the
// chunks' framing); the image data is compressed here, piece by piece, so
// that every thread can compress one.
//
// Each piece's rows are filtered and deflated on their own, with a fresh
// dictionary, into raw deflate blocks that end on a byte boundary (a sync
// flush, the last piece a final block). Joined in order behind the zlib
// header and followed by the adler32 of all the filtered bytes (combined
// from the pieces' own), they form one ordinary zlib stream: one IDAT chunk
// per piece. Pieces are fixed by the width and height, so the file's bytes
// never depend on how many threads compressed it.
//
// Every row takes the "up" filter, whatever its contents: a choice fixed in
// advance keeps the bytes independent of everything but the picture, and on
// these pictures (runs of one colour, bands that continue from row to row)
// up with zlib's run-length strategy is smaller than libpng's own choice at
// its default level and compresses several times faster.
//
// libpng reports errors by longjmp, so every call into it sits in a small
// function that holds no object with a destructor, and failures become
// exceptions only outside them.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "image/image_writer.h"

namespace tavrin::host {

namespace {

// Filtered bytes per piece, about: large enough that a fresh dictionary
// costs little, small enough that the last piece is soon done.
constexpr int64_t kPieceBytes = int64_t{256} << 10;
constexpr int kLevel = 6;
constexpr unsigned char kFilterUp = 2;
// CMF and FLG for a 32 KiB window at the default level (FLEVEL 2).
constexpr unsigned char kZlibHeader[2] = {0x78, 0x9C};

struct PngError {
    char message[256];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void filter_up(unsigned char* __restrict out, const unsigned char* __restrict row,
               const unsigned char* __restrict above, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(row[i] - above[i]);
}

// One deflate state per thread, made once and reset for every piece.
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&z_, kLevel, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK)
            throw std::runtime_error("out of memory compressing the PNG");
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void start(std::vector<unsigned char>& out, size_t reserve) {
        deflateReset(&z_);
        out_ = &out;
        if (out.size() < reserve) out.resize(reserve);
        used_ = 0;
    }

    void put(const unsigned char* data, size_t bytes, int flush) {
        z_.next_in = const_cast<unsigned char*>(data);
        z_.avail_in = static_cast<uInt>(bytes);
        for (;;) {
            if (used_ == out_->size()) out_->resize(out_->size() * 2 + 4096);
            z_.next_out = out_->data() + used_;
            z_.avail_out = static_cast<uInt>(out_->size() - used_);
            const int status = deflate(&z_, flush);
            used_ = out_->size() - z_.avail_out;
            if (status == Z_STREAM_ERROR) throw std::runtime_error("cannot compress the PNG");
            // Done when the input is taken and, for a flush, the output
            // had room to spare (zlib's sign that nothing is left over).
            if (z_.avail_in == 0 && (flush == Z_NO_FLUSH || z_.avail_out > 0)) break;
        }
    }

    size_t used() const { return used_; }

private:
    z_stream z_{};
    std::vector<unsigned char>* out_ = nullptr;
    size_t used_ = 0;
};

class PngWriter final : public ImageWriter {
public:
    PngWriter(std::FILE* out, int64_t width, int64_t height, const TextChunks& text)
        : ImageWriter(width, height),
          row_bytes_(static_cast<size_t>(width) * 3),
          piece_rows_(static_cast<int>(
              std::clamp<int64_t>((kPieceBytes + width * 3) / (width * 3 + 1), 1, height))) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, on_png_error, on_png_warning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            png_destroy_write_struct(&png_, &info_);
            throw std::runtime_error("out of memory starting the PNG");
        }
        std::vector<png_text> chunks(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            chunks[i] = png_text{};
            chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
            chunks[i].key = const_cast<char*>(text[i].first.c_str());
            chunks[i].text = const_cast<char*>(text[i].second.c_str());
            chunks[i].text_length = text[i].second.size();
        }
        if (!start(out, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                   chunks.data(), static_cast<int>(chunks.size())))
            fail();
    }

    ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

    int piece_rows() const override { return piece_rows_; }

    void encode_piece(int64_t k, const RowRing& rows, EncodedPiece& out) const override {
        thread_local Deflater deflater;
        thread_local std::vector<unsigned char> line;
        const int64_t first = k * piece_rows_;
        const int64_t end = std::min(height(), first + piece_rows_);
        const size_t line_bytes = row_bytes_ + 1;
        line.resize(line_bytes);
        line[0] = kFilterUp;

        deflater.start(out.bytes, static_cast<size_t>(end - first) * line_bytes / 8 + 1024);
        uLong check = adler32(0, nullptr, 0);
        for (int64_t r = first; r < end; ++r) {
            if (r == 0)
                std::memcpy(line.data() + 1, rows.row(r), row_bytes_);
            else
                filter_up(line.data() + 1, rows.row(r), rows.row(r - 1), row_bytes_);
            check = adler32(check, line.data(), static_cast<uInt>(line_bytes));
            deflater.put(line.data(), line_bytes, Z_NO_FLUSH);
        }
        deflater.put(nullptr, 0, end == height() ? Z_FINISH : Z_SYNC_FLUSH);
        out.bytes.resize(deflater.used());
        out.check = static_cast<uint32_t>(check);
        out.raw_bytes = static_cast<size_t>(end - first) * line_bytes;
    }

    void write_piece(int64_t k, const RowRing&, const EncodedPiece& piece) override {
        check_ = k == 0 ? piece.check
                        : static_cast<uint32_t>(adler32_combine(check_, piece.check,
                                                                static_cast<z_off_t>(piece.raw_bytes)));
        const bool last = k + 1 == pieces();
        unsigned char trailer[4] = {static_cast<unsigned char>(check_ >> 24),
                                    static_cast<unsigned char>(check_ >> 16),
                                    static_cast<unsigned char>(check_ >> 8),
                                    static_cast<unsigned char>(check_)};
        if (!idat(k == 0 ? kZlibHeader : nullptr, k == 0 ? 2 : 0, piece.bytes.data(), piece.bytes.size(),
                  last ? trailer : nullptr, last ? 4 : 0))
            fail();
        written_ = k + 1;
    }

    void write_rows(const unsigned char* rgb, int rows) override {
        // Rows gather in a ring of one piece and the row above it, and go
        // out as pieces, as they would from the threads.
        if (pending_.empty()) pending_.resize((static_cast<size_t>(piece_rows_) + 1) * row_bytes_);
        const RowRing ring{pending_.data(), piece_rows_ + 1, row_bytes_};
        for (int i = 0; i < rows; ++i) {
            if (next_row_ >= height()) throw std::logic_error("more rows than the PNG's height");
            std::memcpy(ring.row(next_row_), rgb + static_cast<size_t>(i) * row_bytes_, row_bytes_);
            ++next_row_;
            if (next_row_ % piece_rows_ == 0 || next_row_ == height()) {
                const int64_t k = (next_row_ - 1) / piece_rows_;
                encode_piece(k, ring, piece_);
                write_piece(k, ring, piece_);
            }
        }
    }

    void finish() override {
        if (written_ != pieces()) throw std::logic_error("the PNG is missing rows");
        if (!end()) fail();
    }

private:
    bool start(std::FILE* out, png_uint_32 width, png_uint_32 height, png_text* text, int count) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, out);
        png_set_IHDR(png_, info_, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_text(png_, info_, text, count);
        png_write_info(png_, info_);
        return true;
    }

    bool idat(const unsigned char* head, size_t head_bytes, const unsigned char* body, size_t body_bytes,
              const unsigned char* tail, size_t tail_bytes) {
        if (setjmp(png_jmpbuf(png_))) return false;
        static const png_byte kIdat[5] = "IDAT";
        png_write_chunk_start(png_, kIdat, static_cast<png_uint_32>(head_bytes + body_bytes + tail_bytes));
        if (head_bytes > 0) png_write_chunk_data(png_, head, head_bytes);
        png_write_chunk_data(png_, body, body_bytes);
        if (tail_bytes > 0) png_write_chunk_data(png_, tail, tail_bytes);
        png_write_chunk_end(png_);
        return true;
    }

    bool end() {
        if (setjmp(png_jmpbuf(png_))) return false;
        static const png_byte kIend[5] = "IEND";
        png_write_chunk(png_, kIend, nullptr, 0);
        return true;
    }

    [[noreturn]] void fail() {
        throw std::runtime_error(std::string("cannot write the PNG: ") + error_.message);
    }

    PngError error_{};
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    size_t row_bytes_;
    int piece_rows_;
    uint32_t check_ = 0;
    int64_t written_ = 0;
    // write_rows only.
    std::vector<unsigned char> pending_;
    EncodedPiece piece_;
    int64_t next_row_ = 0;
};

}  // namespace

std::unique_ptr<ImageWriter> make_png_writer(std::FILE* out, int64_t width, int64_t height,
                                             const TextChunks& text) {
    return std::make_unique<PngWriter>(out, width, height, text);
}

}  // namespace tavrin::host
