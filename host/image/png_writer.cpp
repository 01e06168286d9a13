// PNG through libpng, one row at a time. libpng reports errors by longjmp,
// so every call into it sits in a small function that holds no object with
// a destructor, and failures become exceptions only outside them.
#include <png.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "image/image_writer.h"

namespace tavrin::host {

namespace {

struct PngError {
    char message[256];
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

class PngWriter final : public ImageWriter {
public:
    PngWriter(std::FILE* out, int64_t width, int64_t height, const TextChunks& text) {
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

    void write_rows(const unsigned char* rgb, int rows) override {
        if (!write(rgb, rows)) fail();
    }

    void finish() override {
        if (!end()) fail();
    }

private:
    bool start(std::FILE* out, png_uint_32 width, png_uint_32 height, png_text* text, int count) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_init_io(png_, out);
        png_set_IHDR(png_, info_, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_text(png_, info_, text, count);
        // The sub filter alone: trying every filter on every row costs more
        // time than the few per cent of size it saves on these pictures.
        png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_write_info(png_, info_);
        row_bytes_ = static_cast<size_t>(width) * 3;
        return true;
    }

    bool write(const unsigned char* rgb, int rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        for (int r = 0; r < rows; ++r)
            png_write_row(png_, rgb + static_cast<size_t>(r) * row_bytes_);
        return true;
    }

    bool end() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_end(png_, nullptr);
        return true;
    }

    [[noreturn]] void fail() {
        throw std::runtime_error(std::string("cannot write the PNG: ") + error_.message);
    }

    PngError error_{};
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    size_t row_bytes_ = 0;
};

}  // namespace

std::unique_ptr<ImageWriter> make_png_writer(std::FILE* out, int64_t width, int64_t height,
                                             const TextChunks& text) {
    return std::make_unique<PngWriter>(out, width, height, text);
}

}  // namespace tavrin::host
