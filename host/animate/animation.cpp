/*
 * Works out the settings and file name of each frame of a zoom, and compares the files already in
 * the folder with what this run would write. A frame's settings follow from the Animation and its
 * index alone, so frames can be asked for in any order. Ordinary zooms replace the view directly,
 * while deep ones resolve a copy of the base settings with new bounds. Whether a file matches is
 * decided on text: its stored settings must equal settings_to_json of the frame exactly.
 */
#include "animate/animation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "animate/zoom_path.h"
#include "image/png_check.h"
#include "settings/params_json.h"
#include "settings/png_settings.h"
#include "settings/usage_error.h"

namespace tavrin::host {

std::vector<SettingText> settings_but_the_view(const RenderSettings& s) {
    const std::vector<std::string> args = render_arguments(s);
    std::vector<SettingText> values;
    // The arguments alternate between flag and value; substr(2) drops the two dashes to leave the
    // key.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string key = args[i].substr(2);
        if (!is_view_key(key)) values.push_back(SettingText{key, args[i + 1]});
    }
    return values;
}

// Both ends return their bound exactly, and the early returns also keep frames - 1 from being a
// zero divisor. From 1000 to 2000 over 5 frames, frame 1 has t = 0.25: 1250 when linear, while
// easing gives u = 0.15625 and so 1156.
int frame_iterations(int first, int last, int frame, int frames, bool ease) {
    if (frame <= 0 || frames <= 1) return first;
    if (frame >= frames - 1) return last;
    const double t = static_cast<double>(frame) / static_cast<double>(frames - 1);
    const double u = ease ? t * t * (3.0 - 2.0 * t) : t;
    return first + static_cast<int>(std::lround(static_cast<double>(last - first) * u));
}

RenderSettings frame_settings(const Animation& a, int i) {
    const bool growing = a.last_iterations > 0 && i > 0;
    const int iterations = growing ? frame_iterations(a.first.iterations, a.last_iterations, i, a.frames, a.ease) : 0;
    // Judged on the first frame: a period equal to its bound grows with the bound, any other stays
    // fixed throughout.
    const bool period_follows = a.first.period == a.first.iterations;
    if (a.deep) {
        if (i <= 0) return a.first;
        // The last frame comes back as it was resolved, so its own bound and period apply and
        // set_iterations plays no part.
        if (i >= a.frames - 1) return a.last;
        std::vector<SettingText> values = a.base;
        values.push_back(SettingText{"bounds", deep_zoom_bounds(a.first_frame, a.last_frame, i, a.frames, a.ease)});
        if (growing) set_iterations(values, iterations, period_follows);
        // A fault names the frame: "frame 2 of 9: iterations: ...".
        return resolve_settings(
            SettingsSource{"frame " + std::to_string(i + 1) + " of " + std::to_string(a.frames), values});
    }
    RenderSettings s = a.first;
    s.view = zoom_view(a.first.view, a.last_view, i, a.frames, a.ease);
    if (growing) {
        s.iterations = iterations;
        if (period_follows) s.period = iterations;
    }
    return s;
}

// Only rewrites entries that are present; a missing key isn't added.
void set_iterations(std::vector<SettingText>& values, int iterations, bool period_follows) {
    for (SettingText& t : values) {
        if (t.key == "iterations" || (period_follows && t.key == "period")) t.value = std::to_string(iterations);
    }
}

std::string frame_name(int i, int frames) {
    // The width comes from the frame count, not from i: with 12000 frames, i = 41 gives
    // "frame-00042.png", with 100 it gives "frame-0042.png".
    const int digits = std::max<int>(4, static_cast<int>(std::to_string(frames).size()));
    std::string number = std::to_string(i + 1);
    number.insert(0, static_cast<size_t>(std::max<int>(0, digits - static_cast<int>(number.size()))), '0');
    return "frame-" + number + ".png";
}

std::string frame_path(const Animation& a, int i) { return a.folder + "/" + frame_name(i, a.frames); }

bool frame_is_complete(const std::string& path, const RenderSettings& s) {
    // An empty result means false, and so does a difference in any setting the text holds.
    const auto text = complete_png_text(path, kSettingsKey, s.width, s.height);
    return text && *text == settings_to_json(s);
}

bool is_frame_name(const std::string& name) {
    constexpr size_t kStem = 6, kSuffix = 4;  // "frame-", ".png"
    // The length must exceed 10, so at least one digit stands between stem and suffix and
    // "frame-.png" is refused. It also keeps the subtraction below from wrapping.
    if (name.size() <= kStem + kSuffix || name.rfind("frame-", 0) != 0 ||
        name.compare(name.size() - kSuffix, kSuffix, ".png") != 0)
        return false;
    for (size_t i = kStem; i < name.size() - kSuffix; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

namespace {

// The settings text stored in the PNG at `path`, if it has one.
std::optional<std::string> stored_settings(const std::string& path) {
    try {
        return read_png_settings(Given{"from", path, path, "from"});
    } catch (const SettingsError&) {
        return std::nullopt;
    }
}

// The keys whose values differ between two settings texts, as flags.
std::set<std::string> differing_keys(const std::string& before, const std::string& now) {
    std::map<std::string, std::string> old_values, new_values;
    try {
        for (const Given& g : settings_from_json(before, "before")) old_values[g.key] = g.value;
        for (const Given& g : settings_from_json(now, "now")) new_values[g.key] = g.value;
    } catch (const SettingsError&) {
        return {"--version"};  // written by another version of tavrin
    }
    std::set<std::string> keys;
    for (const auto& [key, value] : new_values)
        if (old_values.count(key) == 0 || old_values[key] != value) keys.insert("--" + key);
    // The loop above sees only keys of the new text; this one adds those that only the old text
    // has.
    for (const auto& [key, value] : old_values)
        if (new_values.count(key) == 0) keys.insert("--" + key);
    return keys;
}

}  // namespace

EarlierFrames earlier_frames(const Animation& a) {
    EarlierFrames found;
    std::set<std::string> differing;
    for (int i = 0; i < a.frames; ++i) {
        const std::string path = frame_path(a, i);
        std::error_code error;
        // With an error code, exists returns false instead of throwing, so a path that can't be
        // examined is passed over like a missing one.
        if (!std::filesystem::exists(path, error)) continue;
        const std::optional<std::string> text = stored_settings(path);
        if (!text) {
            ++found.unreadable;
            continue;
        }
        // Worked out only for files with readable settings, as a deep frame has to be resolved for
        // it.
        const std::string now = settings_to_json(frame_settings(a, i));
        if (*text == now) continue;
        ++found.other_settings;
        for (const std::string& key : differing_keys(*text, now)) differing.insert(key);
    }
    found.differing.assign(differing.begin(), differing.end());
    std::error_code error;
    // If the folder can't be opened, the iterator starts at its end and no strays are found.
    for (const auto& entry : std::filesystem::directory_iterator(a.folder, error)) {
        const std::string name = entry.path().filename();
        if (!is_frame_name(name) || !entry.is_regular_file(error)) continue;
        const long long number = std::strtoll(name.c_str() + 6, nullptr, 10);  // saturates
        // The range test comes first, so a saturated number never reaches frame_name. The name is
        // then compared whole, because digits matter too: with 9 frames "frame-00007.png" has a
        // valid number but is still a stray, as this run writes "frame-0007.png".
        const bool belongs = number >= 1 && number <= a.frames && name == frame_name(number - 1, a.frames);
        // A file that is merely named like a frame but has no readable settings isn't reported.
        if (!belongs && stored_settings(entry.path())) found.strays.push_back(name);
    }
    std::sort(found.strays.begin(), found.strays.end());
    return found;
}

}  // namespace tavrin::host
