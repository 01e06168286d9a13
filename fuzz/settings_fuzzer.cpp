// Every settings input a person or a peer can hand the program: a params
// file, a PNG's settings chunk and the explorer's view query, each through
// the resolver and the checker. Refusals must be SettingsErrors with short
// printable messages; what is accepted must render again, to the same
// settings, from the arguments render_arguments gives and from the params
// file --save-params writes.
//
// Input: a selector byte; then `key=value&key=value` (given values) up to
// the first NUL; after it, the bytes of the file (params JSON or PNG).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "settings/params_json.h"
#include "settings/settings_source.h"
#include "settings/usage_error.h"

namespace {

using namespace tavrin::host;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::vector<std::pair<std::string, std::string>> pairs_of(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t eq = item.find('=');
        pairs.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        start = end + 1;
    }
    return pairs;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void require_same(const RenderSettings& a, const RenderSettings& b) {
    require(a.family == b.family && a.formula == b.formula && a.mode == b.mode && a.power == b.power);
    require(same_bits(a.c_re, b.c_re) && same_bits(a.c_im, b.c_im));
    require(same_bits(a.view.x_min, b.view.x_min) && same_bits(a.view.y_min, b.view.y_min) &&
            same_bits(a.view.x_max, b.view.x_max) && same_bits(a.view.y_max, b.view.y_max));
    require(a.width == b.width && a.height == b.height && a.iterations == b.iterations && a.period == b.period);
    require(a.shift_even == b.shift_even && a.shift_odd == b.shift_odd && a.tile == b.tile &&
            a.supersample == b.supersample);
}

void require_printable_message(const SettingsError& e) {
    const std::string what = e.what();
    require(what.size() < 1200);
    for (unsigned char ch : what) require(ch != 0 && (ch >= 0x20 || ch == '\n'));
    require(e.value.size() <= 4 * 43);
}

void resolve_and_render_again(const SettingsSource& source) {
    RenderSettings s;
    try {
        s = resolve_settings(source);
    } catch (const SettingsError& e) {
        require_printable_message(e);
        return;
    }
    const std::vector<std::string> args = render_arguments(s);
    SettingsSource again{kCommandLine, {}};
    for (size_t i = 0; i + 1 < args.size(); i += 2) again.values.push_back(SettingText{args[i].substr(2), args[i + 1]});
    require_same(resolve_settings(again), s);

    // And from the params file that --save-params writes.
    const std::string json = settings_file_text(s);
    const int fd = memfd_create("saved", 0);
    require(fd >= 0);
    require(write(fd, json.data(), json.size()) == static_cast<ssize_t>(json.size()));
    require_same(resolve_settings(SettingsSource{kCommandLine, {{"params", "/proc/self/fd/" + std::to_string(fd)}}}), s);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t nul = rest.find('\0');
    const std::string given = rest.substr(0, nul);
    const std::string file = nul == std::string::npos ? "" : rest.substr(nul + 1);
    switch (data[0] % 3) {
    case 0:
    case 1: {
        // The file as the program opens any file: by its name.
        const int fd = memfd_create("settings", 0);
        require(fd >= 0);
        require(write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()));
        SettingsSource source{kCommandLine, {}};
        for (const auto& [key, value] : pairs_of(given)) source.values.push_back(SettingText{key, value});
        source.values.push_back(
            SettingText{data[0] % 3 == 0 ? "params" : "from", "/proc/self/fd/" + std::to_string(fd)});
        try {
            resolve_and_render_again(source);
        } catch (const UsageError&) {
            // Refused before any file was read (an unknown key, two files).
        }
        close(fd);
        break;
    }
    default:
        try {
            resolve_and_render_again(query_source(pairs_of(given)));
        } catch (const SettingsError& e) {
            require_printable_message(e);
        }
    }
    return 0;
}
