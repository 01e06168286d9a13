// Which instruction set iterates the built-in kernels' lanes: the best the
// CPU has, found once at run time, unless a test or benchmark forces one.
#pragma once

#include "kernels/escape_count.h"
#include "kernels/simd/isa.h"

namespace tavrin::simd {

const char* isa_name(Isa isa);

// Built into this module and runnable on this CPU (Scalar always is).
bool isa_available(Isa isa);

// The set in use: the best available one, or the forced one.
Isa active_isa();

// For tests and benchmarks: use `isa` from now on, in every thread. Returns
// false, changing nothing, when `isa` is not available.
bool force_isa(Isa isa);

// Back to the best available set.
void unforce_isa();

// The active set's iterator for a built-in (parameter, step) pair.
template <Parameter P, class Step>
SpanFn<Step> builtin_span();

// The same with the escape points.
template <Parameter P, class Step>
EndSpanFn<Step> builtin_span_ends();

}  // namespace tavrin::simd
