// iTavrin0 and iTavrin0_counts: two table lookups per block, nothing per
// pixel. Both select by the same rule from tables of the same shape.
#include <cstdint>

#include "formula/counted_formula.h"
#include "kernels/counted_kernels.h"
#include "tavrin.h"

namespace {

template <class Kernel>
struct Kernels {
    // Indexed by power 0..4; 0 and 1 name no kernel.
    Kernel mandelbrot_by_power[5];
    Kernel mandexpo;
    Kernel julia_by_power[5];
    Kernel juliaexpo;
    Kernel dragon, salamander, meteors, pearls, formula;
};

constexpr Kernels<void (*)(render_params*)> kWheel{
    {nullptr, nullptr, mandelbrot, mandcubed, mandfourth}, mandexpo,
    {nullptr, nullptr, julia, juliacubed, juliafourth}, juliaexpo,
    dragon, salamander, meteors, pearls, formula,
};

namespace counted = tavrin::counted;
constexpr Kernels<counted::Kernel> kCounted{
    {nullptr, nullptr, counted::mandelbrot, counted::mandcubed, counted::mandfourth}, counted::mandexpo,
    {nullptr, nullptr, counted::julia, counted::juliacubed, counted::juliafourth}, counted::juliaexpo,
    counted::dragon, counted::salamander, counted::meteors, counted::pearls, counted::formula,
};

template <class Kernel>
Kernel by_power(const Kernel (&table)[5], Kernel general, int16_t power) {
    // Without sign, so a negative power is a large one: the general kernel.
    const auto p = static_cast<uint32_t>(static_cast<int32_t>(power));
    return p > 4 ? general : table[p];
}

template <class Kernel>
Kernel select(const render_params* block, const Kernels<Kernel>& k) {
    // Without sign, so a negative fractal_type selects nothing, like 7.
    const auto type = static_cast<uint32_t>(static_cast<int32_t>(block->fractal_type));
    switch (type) {
        case TAVRIN_TYPE_MANDELBROT: return by_power(k.mandelbrot_by_power, k.mandexpo, block->power);
        case TAVRIN_TYPE_JULIA: return by_power(k.julia_by_power, k.juliaexpo, block->power);
        case TAVRIN_TYPE_DRAGON: return k.dragon;
        case TAVRIN_TYPE_SALAMANDER: return k.salamander;
        case TAVRIN_TYPE_METEORS: return k.meteors;
        case TAVRIN_TYPE_PEARLS: return k.pearls;
        case TAVRIN_TYPE_FORMULA: return k.formula;
        default: return nullptr;
    }
}

}  // namespace

extern "C" void iTavrin0(render_params* block) {
    if (auto kernel = select(block, kWheel)) kernel(block);
}

extern "C" void iTavrin0_counts(render_params* block, const tavrin_count_planes* planes) {
    if (auto kernel = select(block, kCounted)) kernel(block, planes);
}
