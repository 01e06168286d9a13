// Reads the header chunks of a PNG up to its image data; the pixels are
// never decoded. Tools that edit PNGs may move text chunks after the image
// data, so libpng reads the file through a filter that skips the image
// data and hands it, as if they stood before it, the settings chunks met
// from there to the end, then a header of empty image data: every
// settings chunk wherever it stands gets libpng's own checks (checksum,
// size limits, decompression) and is counted alike. Calls into libpng sit
// in one function without objects that need destructors, because libpng
// reports errors by longjmp.
#include "settings/png_settings.h"

#include <png.h>

#include <algorithm>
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

// The keyword of a settings chunk as it stands in the chunk, with its NUL.
constexpr char kKeyword[] = "tavrin-settings";
static_assert(sizeof kKeyword == 16);

struct ReadResult {
    std::FILE* in;
    char error[256];
    bool is_png;
    bool found;
    int count;  // settings chunks in the file
    // The filter: bytes made up for libpng, then bytes of the file.
    unsigned char pending[8 + sizeof kKeyword];
    size_t pending_at, pending_size;
    uint64_t file_left;  // of the chunk being passed on: data, checksum
    bool after_image;    // the image data has been skipped
    bool ended;          // the empty image data header has been handed over
};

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

bool is_text(const unsigned char* type) {
    return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
           std::memcmp(type, "iTXt", 4) == 0;
}

// From the image data to the end: the next settings chunk's header and
// keyword are made pending, the rest of it left to pass on; other chunks
// are skipped by their lengths. The end of the file, IEND, or a length no
// PNG has ends the walk with the header of empty image data, which ends
// libpng's reading of the header chunks.
void next_after_image(ReadResult* r) {
    unsigned char* head = r->pending;
    for (;;) {
        if (std::fread(head, 1, 8, r->in) != 8) break;
        const uint32_t length = big_endian(head);
        if (length > 0x7FFFFFFFu || std::memcmp(head + 4, "IEND", 4) == 0) break;
        uint64_t rest = uint64_t{length} + 4;  // the data, then the checksum
        if (is_text(head + 4) && length >= sizeof kKeyword) {
            if (std::fread(head + 8, 1, sizeof kKeyword, r->in) != sizeof kKeyword) break;
            rest -= sizeof kKeyword;
            if (std::memcmp(head + 8, kKeyword, sizeof kKeyword) == 0) {
                r->pending_at = 0;
                r->pending_size = 8 + sizeof kKeyword;
                r->file_left = rest;
                return;
            }
        }
        if (!skip(r->in, rest)) break;
    }
    static const unsigned char kEmptyImageData[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    std::memcpy(head, kEmptyImageData, 8);
    r->pending_at = 0;
    r->pending_size = 8;
    r->file_left = 0;
    r->ended = true;
}

// Where the chunk being passed on has ended, the next chunk's header;
// false where there is none to give.
bool next_chunk(ReadResult* r) {
    if (r->ended) return false;
    if (!r->after_image) {
        unsigned char* head = r->pending;
        if (std::fread(head, 1, 8, r->in) != 8) return false;
        const uint32_t length = big_endian(head);
        // Before the image data every chunk goes to libpng as it is, as
        // does image data of a length no PNG has, for libpng to refuse.
        if (std::memcmp(head + 4, "IDAT", 4) != 0 || length > 0x7FFFFFFFu) {
            r->pending_at = 0;
            r->pending_size = 8;
            r->file_left = uint64_t{length} + 4;
            return true;
        }
        r->after_image = true;
        // Where the file ends early the walk after it ends at once.
        skip(r->in, uint64_t{length} + 4);
    }
    next_after_image(r);
    return true;
}

void read_data(png_structp png, png_bytep data, size_t size) {
    auto* r = static_cast<ReadResult*>(png_get_io_ptr(png));
    while (size > 0) {
        if (r->pending_at < r->pending_size) {
            const size_t n = std::min(size, r->pending_size - r->pending_at);
            std::memcpy(data, r->pending + r->pending_at, n);
            r->pending_at += n;
            data += n;
            size -= n;
        } else if (r->file_left > 0) {
            const size_t n = r->file_left < size ? static_cast<size_t>(r->file_left) : size;
            if (std::fread(data, 1, n, r->in) != n) png_error(png, "Read Error");
            r->file_left -= n;
            data += n;
            size -= n;
        } else if (!next_chunk(r)) {
            png_error(png, "Read Error");
        }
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
