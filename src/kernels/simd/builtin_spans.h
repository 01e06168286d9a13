// The (parameter, step) pairs of the built-in kernels, which the kernels'
// lane units build for every instruction set.
#pragma once

#include "kernels/escape_count.h"
#include "kernels/steps/dragon_step.h"
#include "kernels/steps/meteor_step.h"
#include "kernels/steps/power_steps.h"
#include "kernels/steps/salamander_step.h"

// Expands X once for each (parameter, step) pair, so one list drives both the lane units'
// instantiations and the dispatcher's. The two must match: for each pair the dispatcher refers to
// every built set's span and span_ends, which the lane units define. A kernel that needs another
// pair fails to link until it is listed here.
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
    X(::tavrin::Parameter::Fixed, ::tavrin::MeteorStep)
