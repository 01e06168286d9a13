// A zoom animation: its frames' settings and files, and which frames a
// rerun may keep.
#pragma once

#include <string>
#include <vector>

#include "settings/settings.h"

namespace tavrin::host {

struct Animation {
    RenderSettings first;  // every setting of every frame but the view
    View last_view;
    int frames = 2;
    bool ease = false;
    std::string folder;
};

// Frame i (0-based): the first view's settings on the zoom path's view.
RenderSettings frame_settings(const Animation& a, int i);

// "frame-0001.png" for i = 0: numbered from 1, at least four digits, as
// many as the last frame needs, so the names sort in frame order.
std::string frame_name(int i, int frames);
std::string frame_path(const Animation& a, int i);

// Whether the file is a whole PNG of these settings (its settings chunk
// equal to theirs), so that it need not be rendered again.
bool frame_is_complete(const std::string& path, const RenderSettings& s);

}  // namespace tavrin::host
