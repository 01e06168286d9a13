// libpng reports errors by longjmp: the reading sits in one function that
// holds no object with a destructor.
#include "image/png_check.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrin::host {

namespace {

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

// Decodes every row; fills *text (malloc'd) with the chunk's text if found.
bool read_whole(std::FILE* in, const char* key, png_uint_32 width, png_uint_32 height, char** text) {
    unsigned char signature[8];
    if (std::fread(signature, 1, 8, in) != 8 || png_sig_cmp(signature, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_infop end = png ? png_create_info_struct(png) : nullptr;
    // Made before setjmp, so a longjmp finds it as it was.
    unsigned char* const row = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * 3));
    if (info == nullptr || end == nullptr || row == nullptr) {
        std::free(row);
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        std::free(row);
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    png_init_io(png, in);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    bool ok = png_get_image_width(png, info) == width && png_get_image_height(png, info) == height &&
              png_get_bit_depth(png, info) == 8 && png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB &&
              png_get_interlace_type(png, info) == PNG_INTERLACE_NONE;
    if (ok) {
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
        png_read_end(png, end);
        // A second chunk of the key makes the text unclear: as if none.
        int found = 0;
        for (png_infop where : {info, end}) {
            png_textp chunks = nullptr;
            const int count = png_get_text(png, where, &chunks, nullptr);
            for (int i = 0; i < count; ++i)
                if (std::strcmp(chunks[i].key, key) == 0 && ++found == 1) *text = strdup(chunks[i].text);
        }
        if (found > 1) {
            std::free(*text);
            *text = nullptr;
        }
    }
    std::free(row);
    png_destroy_read_struct(&png, &info, &end);
    return ok;
}

}  // namespace

std::optional<std::string> complete_png_text(const std::string& path, const char* key, int64_t width,
                                             int64_t height) {
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return std::nullopt;
    char* text = nullptr;
    const bool whole = read_whole(in, key, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), &text);
    // Nothing may follow the end of the picture either.
    const bool at_end = whole && std::fgetc(in) == EOF;
    std::fclose(in);
    std::optional<std::string> result;
    if (at_end && text != nullptr) result = std::string(text);
    std::free(text);
    return result;
}

}  // namespace tavrin::host
