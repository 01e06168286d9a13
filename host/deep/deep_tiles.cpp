/*
 * Turns render settings into a deep picture, builds that picture's reference once, and answers the
 * renderer's block requests from it. The orbits and tables are computed while the engine is being
 * made, so each block call only reads them and iterates its own samples.
 */
#include "deep/deep_tiles.h"

#include <stdexcept>
#include <vector>

#include "settings/value_text.h"

namespace tavrin::host {

namespace {

// Rendering changes no member: the reference is const and scratch space belongs to the calling
// thread.
class DeepBlocks final : public BlockEngine {
public:
    explicit DeepBlocks(std::shared_ptr<const deep::DeepReference> reference) : reference_(std::move(reference)) {}

    uint64_t render(const GridRect& r, unsigned char* red, unsigned char* green, unsigned char* blue) const override {
        const size_t n = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
        // Each thread keeps its buffers from block to block.
        thread_local std::vector<uint32_t> counts;
        thread_local std::vector<unsigned char> rgb;
        counts.resize(n);
        rgb.resize(3 * n);
        // The planes' present colours go in first because render_block leaves a sample's bytes
        // alone when the colour wheel writes nothing for its count. Without this copy, such
        // samples would come back with bytes from the thread's previous block.
        for (size_t i = 0; i < n; ++i) {
            rgb[3 * i] = red[i];
            rgb[3 * i + 1] = green[i];
            rgb[3 * i + 2] = blue[i];
        }
        const uint64_t sum =
            deep::render_block(*reference_, deep::DeepBlock{r.col0, r.row0, r.width, r.height}, counts.data(), rgb.data());
        for (size_t i = 0; i < n; ++i) {
            red[i] = rgb[3 * i];
            green[i] = rgb[3 * i + 1];
            blue[i] = rgb[3 * i + 2];
        }
        return sum;
    }

    // With no colour buffer the wheel is skipped; a null escape_values leaves just the counts.
    uint64_t render_counts(const GridRect& r, uint32_t* counts, float* escape_values) const override {
        return deep::render_block(*reference_, deep::DeepBlock{r.col0, r.row0, r.width, r.height}, counts, nullptr,
                                  escape_values);
    }

    const deep::DeepReference& reference() const { return *reference_; }

private:
    std::shared_ptr<const deep::DeepReference> reference_;
};

}  // namespace

deep::DeepPicture deep_picture(const RenderSettings& s) {
    deep::DeepPicture p;
    p.family = s.family == "julia" ? deep::DeepFamily::julia : deep::DeepFamily::mandelbrot;
    p.power = s.power;
    const DeepView& v = s.deep_view;
    // One form is filled and the other left unset, as the reference takes the bounds whenever
    // x_min is not empty.
    if (v.has_bounds()) {
        p.x_min = v.x_min;
        p.y_min = v.y_min;
        p.x_max = v.x_max;
        p.y_max = v.y_max;
    } else {
        p.center_re = v.center_x;
        p.center_im = v.center_y;
        p.width = v.width;
    }
    p.c_re = number_text(s.c_re);
    p.c_im = number_text(s.c_im);
    // Widened before multiplying, so the product is formed in 64 bits: width 1920 at supersample 3
    // gives 5760 samples.
    p.pixels_wide = int64_t{s.width} * s.supersample;
    p.pixels_high = int64_t{s.height} * s.supersample;
    p.max_iter = static_cast<uint32_t>(s.iterations);
    p.color_period = s.period;
    p.shift_even = s.shift_even;
    p.shift_odd = s.shift_odd;
    return p;
}

std::shared_ptr<const BlockEngine> deep_block_engine(const RenderSettings& s) {
    try {
        return std::make_shared<DeepBlocks>(deep::make_reference(deep_picture(s)));
    } catch (const std::invalid_argument& e) {
        // The settings were checked: this is the engine's own refusal.
        throw std::runtime_error(std::string("the deep engine cannot render this view: ") + e.what());
    }
}

// Throws std::invalid_argument for an engine of another type.
deep::ReferenceStats reference_stats(const BlockEngine& engine) {
    const auto* blocks = dynamic_cast<const DeepBlocks*>(&engine);
    if (blocks == nullptr) throw std::invalid_argument("not a deep engine");
    return deep::stats_of(blocks->reference());
}

void install_deep_engine() { install_deep_engine_maker(deep_block_engine); }

}  // namespace tavrin::host
