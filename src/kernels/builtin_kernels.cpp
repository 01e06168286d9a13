// The named built-in kernels: each is the one scan over its own step, its
// spans iterated in lanes of the best instruction set the CPU has.
#include <atomic>

#include "kernels/counted_kernels.h"
#include "kernels/scan.h"
#include "kernels/simd/dispatch.h"
#include "kernels/steps/dragon_step.h"
#include "kernels/steps/meteor_step.h"
#include "kernels/steps/power_steps.h"
#include "kernels/steps/salamander_step.h"
#include "tavrin.h"

using tavrin::Parameter;

namespace tavrin {

namespace {
std::atomic<bool> stopping_cycles{true};
thread_local uint64_t block_steps = 0;
}  // namespace

void set_cycle_stop(bool on) { stopping_cycles.store(on, std::memory_order_relaxed); }
bool cycle_stop() { return stopping_cycles.load(std::memory_order_relaxed); }
uint64_t last_block_steps() { return block_steps; }
void set_last_block_steps(uint64_t steps) { block_steps = steps; }

}  // namespace tavrin

namespace {

template <Parameter P, class Step>
void scan_lanes(render_params* p, const Step& step) {
    tavrin::scan_with<P>(p, step, tavrin::simd::builtin_span<P, Step>());
}

template <Parameter P, class Step>
void count_lanes(render_params* p, const tavrin_count_planes* out, const Step& step, double degree) {
    tavrin::scan_counts<P>(p, step, tavrin::simd::builtin_span<P, Step>(), tavrin::simd::builtin_span_ends<P, Step>(),
                           out, degree);
}

// The general-power step iterates z^5 for powers below 6.
double expo_degree(int16_t power) { return power > 5 ? static_cast<double>(power) : 5.0; }

}  // namespace

// Each kernel: its name, where c comes from, its step and the step's degree.
#define TAVRIN_NAMED_KERNELS(X)                                              \
    X(mandelbrot, Pixel, tavrin::SquareStep{}, 2.0)                          \
    X(mandcubed, Pixel, tavrin::CubeStep{}, 3.0)                             \
    X(mandfourth, Pixel, tavrin::FourthStep{}, 4.0)                          \
    X(mandexpo, Pixel, tavrin::PowerStep{p->power}, expo_degree(p->power))   \
    X(julia, Fixed, tavrin::SquareStep{}, 2.0)                               \
    X(juliacubed, Fixed, tavrin::CubeStep{}, 3.0)                            \
    X(juliafourth, Fixed, tavrin::FourthStep{}, 4.0)                         \
    X(juliaexpo, Fixed, tavrin::PowerStep{p->power}, expo_degree(p->power))  \
    X(dragon, Fixed, tavrin::DragonStep{}, 2.0)                              \
    X(salamander, Fixed, tavrin::SalamanderStep{}, 2.0)                      \
    X(meteors, Pixel, tavrin::MeteorStep{}, 1.0)                             \
    X(pearls, Fixed, tavrin::MeteorStep{}, 1.0)

extern "C" {
#define TAVRIN_WHEEL_KERNEL(name, P, step, degree) \
    void name(render_params* p) { scan_lanes<Parameter::P>(p, step); }
TAVRIN_NAMED_KERNELS(TAVRIN_WHEEL_KERNEL)
#undef TAVRIN_WHEEL_KERNEL
}  // extern "C"

namespace tavrin::counted {
#define TAVRIN_COUNT_KERNEL(name, P, step, degree) \
    void name(render_params* p, const tavrin_count_planes* out) { count_lanes<Parameter::P>(p, out, step, degree); }
TAVRIN_NAMED_KERNELS(TAVRIN_COUNT_KERNEL)
#undef TAVRIN_COUNT_KERNEL
}  // namespace tavrin::counted
