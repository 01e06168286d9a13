// Timing a scene: pixel-iterations per second, the steps taken (each
// pixel's final count minus one, summed) over the wall time.
#pragma once

#include <string>

#include "image/image_writer.h"
#include "scenes.h"
#include "settings/settings.h"
#include "kernels/simd/isa.h"

namespace tavrin::bench {

struct Rate {
    double steps = 0.0;   // the sum of (count - 1) over the pixels
    double taken = 0.0;   // the steps the kernels took (fewer where cycles stop)
    double seconds = 0.0;
    double ips() const { return seconds > 0.0 ? steps / seconds : 0.0; }
};

// Renders the scene as an image of size x size pixels, in square blocks
// shared out to `threads` threads, with the kernels' lanes forced to `isa`
// (Scalar: the plain path, and for formulas the reference evaluator).
// Kernel figures run every orbit to its end unless `stop_cycles`, so they
// count iterations really done.
// Repeats the whole image until at least min_seconds have passed and
// gives the fastest pass.
Rate measure(const Scene& scene, int size, simd::Isa isa, int threads, double min_seconds,
             bool stop_cycles = false);

// The iterating alone of a picture: its tiles, placed as the renderer
// places them, through iTavrin0 on `threads` threads, and nothing else (no
// averaging, no interleaving, no file). Fastest pass, as above.
Rate iterate_tiles(const host::RenderSettings& s, int threads, double min_seconds);

// Seconds from the settings' text to the complete file `path`, the way
// `tavrin render` makes it; the fastest of passes until min_seconds. Each
// pass writes `path` anew: whatever is there is removed before the clock
// starts.
double picture_seconds(const Picture& picture, host::ImageFormat format, int threads, double min_seconds,
                       const std::string& path);

}  // namespace tavrin::bench
