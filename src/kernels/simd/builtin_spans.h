// The lane-wide span iterators of the built-in kernels, one set for each
// instruction set, and the list of (parameter, step) pairs they cover.
#pragma once

#include "escape_count.h"
#include "formula/program_step.h"
#include "simd/isa.h"
#include "steps/dragon_step.h"
#include "steps/meteor_step.h"
#include "steps/power_steps.h"
#include "steps/salamander_step.h"

// X(parameter, step type) for every pair a built-in kernel or a compiled
// formula uses.
#define TAVRIN_BUILTIN_SPANS(X)                         \
    X(::tavrin::Parameter::Pixel, ::tavrin::SquareStep) \
    X(::tavrin::Parameter::Fixed, ::tavrin::SquareStep) \
    X(::tavrin::Parameter::Pixel, ::tavrin::CubeStep)   \
    X(::tavrin::Parameter::Fixed, ::tavrin::CubeStep)   \
    X(::tavrin::Parameter::Pixel, ::tavrin::FourthStep) \
    X(::tavrin::Parameter::Fixed, ::tavrin::FourthStep) \
    X(::tavrin::Parameter::Pixel, ::tavrin::PowerStep)  \
    X(::tavrin::Parameter::Fixed, ::tavrin::PowerStep)  \
    X(::tavrin::Parameter::Fixed, ::tavrin::DragonStep) \
    X(::tavrin::Parameter::Fixed, ::tavrin::SalamanderStep) \
    X(::tavrin::Parameter::Pixel, ::tavrin::MeteorStep) \
    X(::tavrin::Parameter::Fixed, ::tavrin::MeteorStep) \
    X(::tavrin::Parameter::Pixel, ::tavrin::formula_detail::ProgramStep) \
    X(::tavrin::Parameter::Fixed, ::tavrin::formula_detail::ProgramStep)

namespace tavrin::simd {

// The lane-wide iterator of set I for a pair above; each set's translation
// unit instantiates it for its own I.
template <Isa I, Parameter P, class Step>
SpanFn<Step> isa_span();

}  // namespace tavrin::simd
