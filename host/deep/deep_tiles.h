// The deep engine as the tile renderer's block engine: the picture's
// settings as a DeepPicture (the view's decimal texts as they stand, the
// sample grid of --supersample), one reference per picture, and blocks of
// samples rendered through render_block.
#pragma once

#include <memory>

#include "deep/deep_engine.h"
#include "render/block_engine.h"
#include "settings/settings.h"

namespace tavrin::host {

// The deep engine's picture of `s`: every sample of its sample grid.
deep::DeepPicture deep_picture(const RenderSettings& s);

// The block engine of `s`, its reference built now.
std::shared_ptr<const BlockEngine> deep_block_engine(const RenderSettings& s);

// What the reference of the last picture made here cost (for the summary
// and the benchmark).
deep::ReferenceStats reference_stats(const BlockEngine& engine);

// Installs deep_block_engine as the renderer's deep engine: once, at start,
// by every program that renders.
void install_deep_engine();

}  // namespace tavrin::host
