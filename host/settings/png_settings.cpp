// Reads the header chunks of a PNG up to its image data; the pixels are
// never decoded. Calls into libpng sit in one function without objects
// that need destructors, because libpng reports errors by longjmp.
#include "settings/png_settings.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/params_json.h"
#include "settings/usage_error.h"

namespace tavrin::host {

namespace {

struct ReadResult {
    char error[256];
    bool is_png;
    bool found;
};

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
    png_init_io(png, in);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    png_textp text = nullptr;
    const int count = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(text[i].key, kSettingsKey) == 0) {
            *json = strdup(text[i].text);
            result->found = *json != nullptr;
            break;
        }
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
    char* json = nullptr;
    const bool read = read_chunk(in, &result, &json);
    std::fclose(in);
    std::string text = json ? json : "";
    std::free(json);
    if (!result.is_png) fail("'" + name + "' is not a PNG file");
    if (!read) fail("cannot read '" + name + "': " + excerpt(result.error, 120));
    if (!result.found)
        fail("'" + name + "' carries no tavrin settings (only pictures written by tavrin render do)");
    return text;
}

}  // namespace tavrin::host
