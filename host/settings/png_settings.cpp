// Reads the header chunks of a PNG up to its image data; the pixels are
// never decoded, only the chunks after them walked by their lengths to
// count settings chunks there. Calls into libpng sit in one function
// without objects that need destructors, because libpng reports errors by
// longjmp.
#include "settings/png_settings.h"

#include <png.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/params_json.h"
#include "settings/usage_error.h"

namespace tavrin::host {

namespace {

struct ReadResult {
    std::FILE* in;
    char error[256];
    bool is_png;
    bool found;
    int count;                   // settings chunks before the image data
    unsigned char last_read[8];  // the last 8 bytes libpng read
};

// libpng's reads, as png_init_io's own, keeping the last 8 bytes: once
// png_read_info returns, the first image data chunk's length and type.
void read_data(png_structp png, png_bytep data, size_t size) {
    auto* r = static_cast<ReadResult*>(png_get_io_ptr(png));
    if (std::fread(data, 1, size, r->in) != size) png_error(png, "Read Error");
    if (size >= 8) {
        std::memcpy(r->last_read, data + size - 8, 8);
    } else {
        std::memmove(r->last_read, r->last_read + size, 8 - size);
        std::memcpy(r->last_read + 8 - size, data, size);
    }
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* r = static_cast<ReadResult*>(png_get_error_ptr(png));
    std::snprintf(r->error, sizeof r->error, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Fills `json` (a malloc'd copy) with the settings chunk's text.
bool read_chunk(std::FILE* in, ReadResult* result, char** json) {
    unsigned char signature[8];
    if (std::fread(signature, 1, 8, in) != 8 || png_sig_cmp(signature, 0, 8) != 0) return false;
    result->is_png = true;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, result, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(result->error, sizeof result->error, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // A chunk's declared length is not to be trusted: anything longer than
    // a settings text can be is an error before it is allocated. libpng
    // only warns about the limit while reading unless benign errors are
    // errors.
    png_set_chunk_malloc_max(png, kMaxSettingsBytes + 1024);
    png_set_benign_errors(png, 0);
    png_set_chunk_cache_max(png, 64);
    png_set_read_fn(png, result, read_data);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_textp text = nullptr;
    const int count = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(text[i].key, kSettingsKey) != 0) continue;
        if (++result->count > 1) continue;
        *json = strdup(text[i].text);
        result->found = *json != nullptr;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

uint32_t big_endian(const unsigned char* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Skips `n` bytes of `in`, also where it cannot seek (a pipe).
bool skip(std::FILE* in, uint64_t n) {
    if (n <= LONG_MAX && std::fseek(in, static_cast<long>(n), SEEK_CUR) == 0) return true;
    char buffer[65536];
    while (n > 0) {
        const size_t piece = n < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer;
        if (std::fread(buffer, 1, piece, in) != piece) return false;
        n -= piece;
    }
    return true;
}

// The settings chunks from the image data to the end, whose text libpng
// has not read: each chunk's header and, for a text chunk (tEXt, zTXt,
// iTXt), its keyword. `idat` is the first image data chunk's header,
// whose data and checksum come next. A walk that meets a length no PNG
// has, or the end of the file, counts what it met.
int settings_chunks_after(std::FILE* in, const unsigned char* idat) {
    static constexpr char kKeyword[] = "tavrin-settings";  // with its NUL
    static_assert(sizeof kKeyword == 16);
    int count = 0;
    unsigned char head[8];
    std::memcpy(head, idat, 8);
    for (bool first = true;; first = false) {
        if (!first && std::fread(head, 1, 8, in) != 8) return count;
        const uint32_t length = big_endian(head);
        if (length > 0x7FFFFFFFu || std::memcmp(head + 4, "IEND", 4) == 0) return count;
        uint64_t rest = uint64_t{length} + 4;  // the data, then the checksum
        const bool text = std::memcmp(head + 4, "tEXt", 4) == 0 || std::memcmp(head + 4, "zTXt", 4) == 0 ||
                          std::memcmp(head + 4, "iTXt", 4) == 0;
        if (text && length >= sizeof kKeyword) {
            char keyword[sizeof kKeyword];
            if (std::fread(keyword, 1, sizeof keyword, in) != sizeof keyword) return count;
            count += std::memcmp(keyword, kKeyword, sizeof kKeyword) == 0;
            rest -= sizeof keyword;
        }
        if (!skip(in, rest)) return count;
    }
}

}  // namespace

std::string read_png_settings(const Given& from) {
    const std::string name = excerpt(from.value, 200);
    const auto fail = [&](const std::string& why) {
        throw SettingsError(from.origin, from.key, name, "a PNG written by tavrin render",
                            place_of(from) + ": " + why);
    };
    std::FILE* in = std::fopen(from.value.c_str(), "rb");
    if (in == nullptr) fail("cannot read '" + name + "': " + std::strerror(errno));
    ReadResult result{};
    result.in = in;
    char* json = nullptr;
    const bool read = read_chunk(in, &result, &json);
    // After the header chunks, the stream stands past the image data's
    // first header; the chunks after the image data may hold more settings.
    if (read && std::memcmp(result.last_read + 4, "IDAT", 4) == 0)
        result.count += settings_chunks_after(in, result.last_read);
    std::fclose(in);
    std::string text = json ? json : "";
    std::free(json);
    if (!result.is_png) fail("'" + name + "' is not a PNG file");
    if (!read) fail("cannot read '" + name + "': " + excerpt(result.error, 120));
    // tavrin writes one; a second came from an edit or another tool, and
    // either could be the one meant.
    if (result.count > 1)
        fail("'" + name + "' holds more than one tavrin settings chunk (" + std::to_string(result.count) +
             "), so which settings it carries is unclear (it was changed after tavrin wrote it); render it anew "
             "with the settings you mean");
    if (!result.found)
        fail("'" + name + "' carries no tavrin settings (only pictures written by tavrin render do)");
    return text;
}

}  // namespace tavrin::host
