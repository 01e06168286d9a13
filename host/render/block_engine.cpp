/*
 * Holds the maker in one function-local static that installing replaces and making calls; nothing
 * locks it, so install before any thread asks for an engine.
 */
#include "render/block_engine.h"

#include <stdexcept>

namespace tavrin::host {

namespace {

BlockEngineMaker& deep_maker() {
    static BlockEngineMaker maker;
    return maker;
}

}  // namespace

void install_deep_engine_maker(BlockEngineMaker maker) { deep_maker() = std::move(maker); }

std::shared_ptr<const BlockEngine> make_deep_engine(const RenderSettings& s) {
    if (!deep_maker()) throw std::runtime_error("this program has no deep engine; the view needs one");
    return deep_maker()(s);
}

}  // namespace tavrin::host
