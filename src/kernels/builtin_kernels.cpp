// The named built-in kernels: each is the one scan over its own step, its
// spans iterated in lanes of the best instruction set the CPU has.
#include "kernels/scan.h"
#include "kernels/simd/dispatch.h"
#include "kernels/steps/dragon_step.h"
#include "kernels/steps/meteor_step.h"
#include "kernels/steps/power_steps.h"
#include "kernels/steps/salamander_step.h"
#include "tavrin.h"

using tavrin::Parameter;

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
