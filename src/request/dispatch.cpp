// iTavrin0: two table lookups per block, nothing per pixel.
#include <cstdint>

#include "tavrin.h"

namespace {

using Kernel = void (*)(render_params*);

// Indexed by power 0..4; 0 and 1 name no kernel.
constexpr Kernel kMandelbrotByPower[] = {nullptr, nullptr, mandelbrot, mandcubed, mandfourth};
constexpr Kernel kJuliaByPower[] = {nullptr, nullptr, julia, juliacubed, juliafourth};

Kernel by_power(const Kernel (&table)[5], Kernel general, int16_t power) {
    // Without sign, so a negative power is a large one: the general kernel.
    const auto p = static_cast<uint32_t>(static_cast<int32_t>(power));
    return p > 4 ? general : table[p];
}

}  // namespace

extern "C" void iTavrin0(render_params* block) {
    // Without sign, so a negative fractal_type selects nothing, like 7.
    const auto type = static_cast<uint32_t>(static_cast<int32_t>(block->fractal_type));
    Kernel kernel = nullptr;
    switch (type) {
        case TAVRIN_TYPE_MANDELBROT: kernel = by_power(kMandelbrotByPower, mandexpo, block->power); break;
        case TAVRIN_TYPE_JULIA: kernel = by_power(kJuliaByPower, juliaexpo, block->power); break;
        case TAVRIN_TYPE_DRAGON: kernel = dragon; break;
        case TAVRIN_TYPE_SALAMANDER: kernel = salamander; break;
        case TAVRIN_TYPE_METEORS: kernel = meteors; break;
        case TAVRIN_TYPE_PEARLS: kernel = pearls; break;
        case TAVRIN_TYPE_FORMULA: kernel = formula; break;
        default: break;
    }
    if (kernel != nullptr) kernel(block);
}
