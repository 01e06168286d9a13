#include "animate/animation.h"

#include <algorithm>

#include "animate/zoom_path.h"
#include "image/png_check.h"
#include "settings/params_json.h"
#include "settings/png_settings.h"

namespace tavrin::host {

RenderSettings frame_settings(const Animation& a, int i) {
    RenderSettings s = a.first;
    s.view = zoom_view(a.first.view, a.last_view, i, a.frames, a.ease);
    return s;
}

std::string frame_name(int i, int frames) {
    const int digits = std::max<int>(4, static_cast<int>(std::to_string(frames).size()));
    std::string number = std::to_string(i + 1);
    number.insert(0, static_cast<size_t>(std::max<int>(0, digits - static_cast<int>(number.size()))), '0');
    return "frame-" + number + ".png";
}

std::string frame_path(const Animation& a, int i) { return a.folder + "/" + frame_name(i, a.frames); }

bool frame_is_complete(const std::string& path, const RenderSettings& s) {
    const auto text = complete_png_text(path, kSettingsKey, s.width, s.height);
    return text && *text == settings_to_json(s);
}

}  // namespace tavrin::host
