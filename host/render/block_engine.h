// An engine other than the module that fills the tiles' blocks: the deep
// engine, for views past double precision. It lives in its own room above
// this one, so it is installed here once by the program (install_deep_engine
// in deep/deep_tiles.h) and made per picture by the tile renderer, which
// hands it the same blocks it would give the module.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "settings/settings.h"
#include "settings/view.h"

namespace tavrin::host {

class BlockEngine {
public:
    virtual ~BlockEngine() = default;
    // Fills the samples of rectangle `r` of the picture's sample grid (the
    // picture's pixels times --supersample on each side) into three planes
    // of r.width x r.height bytes, rows top down; samples whose colour
    // leaves the wheel keep the bytes they had. Returns the sum of the
    // samples' counts. Called from many threads at once.
    virtual uint64_t render(const GridRect& r, unsigned char* red, unsigned char* green,
                            unsigned char* blue) const = 0;
    // The same samples' counts (r.width x r.height, rows top down) and,
    // where escape_values is not null, their smooth escape values, for the
    // colour stage's palettes; returns the counts' sum.
    virtual uint64_t render_counts(const GridRect& r, uint32_t* counts, float* escape_values) const = 0;
};

using BlockEngineMaker = std::function<std::shared_ptr<const BlockEngine>(const RenderSettings&)>;

// The maker of the deep engine's pictures, set once at start.
void install_deep_engine_maker(BlockEngineMaker maker);

// The deep engine for `s` (one reference for the whole picture); throws
// std::runtime_error when the program has none installed.
std::shared_ptr<const BlockEngine> make_deep_engine(const RenderSettings& s);

}  // namespace tavrin::host
