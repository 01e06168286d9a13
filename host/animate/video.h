// The frames of an animation as an H.264 video, through Debian's ffmpeg.
#pragma once

#include <string>
#include <vector>

#include "image/output_file.h"

namespace tavrin::host {

// The ffmpeg program on PATH; throws std::runtime_error saying how to get
// it when there is none.
std::string find_ffmpeg();

// Refuses with UsageError, before any frame is rendered, a --video name
// that the run would not write as asked: a file not named .mp4 (the video
// is always an MP4; a pipe or `-` takes it as it is), or a name that leads
// to a frame's name in the frames' `folder`.
void check_video_name(const std::string& video, const std::string& folder);

// Pipes the PNG files, in order, into ffmpeg (started with an argument
// vector, never a shell), which writes an MP4 of H.264 in yuv420p at
// `fps` frames per second into `video`, opened before the frames were
// rendered so that a place it cannot be written is found first; commits it
// once complete.
void encode_video(const std::string& ffmpeg, const std::vector<std::string>& frames, double fps,
                  OutputFile& video);

}  // namespace tavrin::host
