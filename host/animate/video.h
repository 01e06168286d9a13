// The frames of an animation as an H.264 video, through Debian's ffmpeg.
#pragma once

#include <string>
#include <vector>

namespace tavrin::host {

// The ffmpeg program on PATH; throws std::runtime_error saying how to get
// it when there is none.
std::string find_ffmpeg();

// Pipes the PNG files, in order, into ffmpeg (started with an argument
// vector, never a shell), which writes an MP4 of H.264 in yuv420p at
// `fps` frames per second. The video appears only when complete.
void encode_video(const std::string& ffmpeg, const std::vector<std::string>& frames, double fps,
                  const std::string& video);

}  // namespace tavrin::host
