// Reads the header chunks of a PNG up to its image data; the pixels are
// never decoded. libpng reads the file through a filter that hands it only
// what the settings need: the critical chunks before the image data (the
// header, a palette) and the settings chunks wherever they stand (tools
// that edit PNGs move text chunks after the image data), as if they stood
// before it, then a header of empty image data. Every other chunk is
// skipped by its length, so any number of them costs no memory, and at
// most two settings chunks are handed over (a second one is refused
// anyway), so libpng keeps at most two texts of bounded length. Every
// settings chunk handed over gets libpng's own checks (checksum, size
// limits, decompression); its checksum is checked as a critical chunk's
// is, so a damaged one is an error, not a chunk quietly dropped. Calls into
// libpng sit in one function without objects that need destructors,
// because libpng reports errors by longjmp.
#include "settings/png_settings.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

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
// Settings chunks handed to libpng: a second one is refused however many
// more follow, so later ones are only counted.
constexpr int kSettingsHandedOver = 2;
// What libpng may allocate for one chunk, its text inflated included.
constexpr size_t kChunkBytes = kMaxSettingsBytes + 1024;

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
    bool in_settings;    // the chunk being passed on is a settings chunk
    bool error_in_settings;  // libpng's error came while reading one
    uint64_t settings_length;  // the length it declares
    // A compressed settings chunk's data after its keyword (malloc'd), to
    // tell a text too long from a damaged one when libpng refuses it.
    unsigned char* packed;
    size_t packed_size, packed_room;
    char packed_type[5];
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

// A chunk a decoder must understand: its type begins with a capital.
bool is_critical(const unsigned char* type) { return type[0] >= 'A' && type[0] <= 'Z'; }

void pass_on(ReadResult* r, size_t made_up, uint64_t from_file, bool settings) {
    r->pending_at = 0;
    r->pending_size = made_up;
    r->file_left = from_file;
    r->in_settings = settings;
}

// The header of empty image data, which ends libpng's reading of the
// header chunks.
void end_walk(ReadResult* r) {
    static const unsigned char kEmptyImageData[8] = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    std::memcpy(r->pending, kEmptyImageData, 8);
    pass_on(r, 8, 0, false);
    r->ended = true;
}

// Makes the next chunk for libpng pending, skipping what it need not see;
// false where the file ends before its image data. After the image data
// the end of the file, IEND, or a length no PNG has ends the walk; before
// it a length no PNG has goes to libpng to refuse.
bool next_chunk(ReadResult* r) {
    if (r->ended) return false;
    unsigned char* head = r->pending;
    for (;;) {
        if (std::fread(head, 1, 8, r->in) != 8) break;
        const uint32_t length = big_endian(head);
        const unsigned char* type = head + 4;
        if (length > 0x7FFFFFFFu) {
            if (r->after_image) break;
            pass_on(r, 8, uint64_t{length} + 4, false);
            return true;
        }
        uint64_t rest = uint64_t{length} + 4;  // the data, then the checksum
        if (std::memcmp(type, "IEND", 4) == 0 && r->after_image) break;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            r->after_image = true;
        } else if (is_text(type) && length >= sizeof kKeyword) {
            if (std::fread(head + 8, 1, sizeof kKeyword, r->in) != sizeof kKeyword) break;
            rest -= sizeof kKeyword;
            if (std::memcmp(head + 8, kKeyword, sizeof kKeyword) == 0 && ++r->count <= kSettingsHandedOver) {
                std::free(r->packed);
                r->packed = nullptr;
                r->packed_size = 0;
                r->packed_room = 0;
                if (std::memcmp(type, "tEXt", 4) != 0 && rest <= kChunkBytes) {
                    r->packed = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(rest)));
                    r->packed_room = r->packed ? static_cast<size_t>(rest) : 0;
                    std::memcpy(r->packed_type, type, 4);
                    r->packed_type[4] = '\0';
                }
                r->settings_length = length;
                pass_on(r, 8 + sizeof kKeyword, rest, true);
                return true;
            }
        } else if (is_critical(type) && !r->after_image) {
            pass_on(r, 8, rest, false);
            return true;
        }
        // Where the file ends early the next header is not there.
        if (!skip(r->in, rest)) break;
    }
    if (!r->after_image) return false;
    end_walk(r);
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
            if (r->in_settings && r->packed != nullptr) {
                const size_t kept = std::min(n, r->packed_room - r->packed_size);
                std::memcpy(r->packed + r->packed_size, data, kept);
                r->packed_size += kept;
            }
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
    r->error_in_settings = r->in_settings;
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
    png_set_chunk_malloc_max(png, kChunkBytes);
    png_set_benign_errors(png, 0);
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_set_read_fn(png, result, read_data);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_textp text = nullptr;
    const int count = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < count && !result->found; ++i) {
        if (std::strcmp(text[i].key, kSettingsKey) != 0) continue;
        *json = strdup(text[i].text);
        result->found = *json != nullptr;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Whether the compressed text of a settings chunk's data (after its
// keyword) inflates to more than a settings text may hold.
bool inflates_too_far(const unsigned char* data, size_t size, const char* type) {
    size_t at = 0;
    if (std::strcmp(type, "iTXt") == 0) {
        // Compression flag and method, then the language tag and the
        // translated keyword, each ended by a NUL.
        if (size < 2 || data[0] != 1) return false;
        at = 2;
        for (int field = 0; field < 2; ++field) {
            while (at < size && data[at] != 0) ++at;
            ++at;
        }
    } else {
        at = 1;  // the compression method
    }
    if (at >= size) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<unsigned char*>(data + at);
    z.avail_in = static_cast<uInt>(size - at);
    unsigned char out[65536];
    size_t total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= kMaxSettingsBytes) {
        z.next_out = out;
        z.avail_out = sizeof out;
        const uInt waiting = z.avail_in;
        status = inflate(&z, Z_NO_FLUSH);
        const size_t made = sizeof out - z.avail_out;
        total += made;
        if (made == 0 && z.avail_in == waiting) break;  // the stream is cut
    }
    inflateEnd(&z);
    return total > kMaxSettingsBytes;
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
    struct stat st {};
    if (::fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(in);
        fail("'" + name + "' is a folder; give a PNG file written by tavrin render");
    }
    ReadResult result{};
    result.in = in;
    char* json = nullptr;
    const bool read = read_chunk(in, &result, &json);
    std::fclose(in);
    std::string text = json ? json : "";
    std::free(json);
    const bool too_long = !read && result.error_in_settings &&
                          (result.settings_length > kChunkBytes ||
                           (result.packed != nullptr &&
                            inflates_too_far(result.packed, result.packed_size, result.packed_type)));
    std::free(result.packed);
    if (!result.is_png) fail("'" + name + "' is not a PNG file");
    if (too_long)
        fail("'" + name + "' holds a tavrin settings chunk longer than a settings text may be (1 MiB, inflated); "
             "a picture's settings take a few hundred bytes, so tavrin render did not write this chunk");
    if (!read && result.error_in_settings)
        fail("'" + name + "' holds a damaged tavrin settings chunk (" + excerpt(result.error, 120) +
             "); the file was changed or cut after tavrin wrote it, so render the picture anew");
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
