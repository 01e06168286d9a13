// The named built-in kernels: each is the one scan over its own step, its
// spans iterated in lanes of the best instruction set the CPU has.
#include <atomic>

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

}  // namespace

extern "C" {

void mandelbrot(render_params* p) { scan_lanes<Parameter::Pixel>(p, tavrin::SquareStep{}); }
void mandcubed(render_params* p) { scan_lanes<Parameter::Pixel>(p, tavrin::CubeStep{}); }
void mandfourth(render_params* p) { scan_lanes<Parameter::Pixel>(p, tavrin::FourthStep{}); }
void mandexpo(render_params* p) { scan_lanes<Parameter::Pixel>(p, tavrin::PowerStep{p->power}); }

void julia(render_params* p) { scan_lanes<Parameter::Fixed>(p, tavrin::SquareStep{}); }
void juliacubed(render_params* p) { scan_lanes<Parameter::Fixed>(p, tavrin::CubeStep{}); }
void juliafourth(render_params* p) { scan_lanes<Parameter::Fixed>(p, tavrin::FourthStep{}); }
void juliaexpo(render_params* p) { scan_lanes<Parameter::Fixed>(p, tavrin::PowerStep{p->power}); }

void dragon(render_params* p) { scan_lanes<Parameter::Fixed>(p, tavrin::DragonStep{}); }
void salamander(render_params* p) { scan_lanes<Parameter::Fixed>(p, tavrin::SalamanderStep{}); }
void meteors(render_params* p) { scan_lanes<Parameter::Pixel>(p, tavrin::MeteorStep{}); }
void pearls(render_params* p) { scan_lanes<Parameter::Fixed>(p, tavrin::MeteorStep{}); }

}  // extern "C"
