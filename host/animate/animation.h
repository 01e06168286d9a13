// A zoom animation: its frames' settings and files, and which frames a
// rerun may keep.
#pragma once

#include <string>
#include <vector>

#include "animate/deep_zoom_path.h"
#include "settings/settings.h"
#include "settings/settings_source.h"

namespace tavrin::host {

struct Animation {
    RenderSettings first;  // every setting of every frame but the view
    View last_view;
    int frames = 2;
    bool ease = false;
    std::string folder;
    // Past double precision at either end: the path is worked out in MPFR
    // (deep_zoom_path.h), the last frame is `last` as it stands, and each
    // frame between resolves `base` (the first frame's settings but the
    // view) with its bounds, so its engine is chosen as for tavrin render.
    bool deep = false;
    RenderSettings last;
    DecimalFrame first_frame, last_frame;
    std::vector<SettingText> base;
    // The last frame's iteration bound (0: the first frame's for every
    // frame); the frames between go linearly along the zoom, and the
    // colour period with them when the first frame's equals its bound.
    int last_iterations = 0;
};

// Sets the bound (and the period with it when it follows) in settings
// that hold both, as settings_but_the_view gives them.
void set_iterations(std::vector<SettingText>& values, int iterations, bool period_follows);

// Frame i's iteration bound: first + (last - first) * u, rounded, at the
// zoom path's u (eased or not).
int frame_iterations(int first, int last, int frame, int frames, bool ease);

// Frame i (0-based): the first view's settings on the zoom path's view.
RenderSettings frame_settings(const Animation& a, int i);

// The first frame's settings but its view, as settings of the language,
// for resolving the frames along a deep zoom.
std::vector<SettingText> settings_but_the_view(const RenderSettings& s);

// "frame-0001.png" for i = 0: numbered from 1, at least four digits, as
// many as the last frame needs, so the names sort in frame order.
std::string frame_name(int i, int frames);
std::string frame_path(const Animation& a, int i);

// Whether the file is a whole PNG of these settings (its settings chunk
// equal to theirs), so that it need not be rendered again.
bool frame_is_complete(const std::string& path, const RenderSettings& s);

// Whether `name` is named as a frame: "frame-" digits ".png".
bool is_frame_name(const std::string& name);

// What an earlier run left in the folder, told before this run replaces or
// removes any of it. Only the settings chunks are read, so a frame cut
// short is found by frame_is_complete as its turn comes.
struct EarlierFrames {
    int other_settings = 0;  // at this run's names, of other settings
    // The settings in which they differ, as flags ("--iterations").
    std::vector<std::string> differing;
    int unreadable = 0;  // at this run's names, carrying no readable settings
    // Frames of tavrin named as frames of no frame of this run (there are
    // fewer now, or the numbers have more digits), sorted.
    std::vector<std::string> strays;
};
EarlierFrames earlier_frames(const Animation& a);

}  // namespace tavrin::host
