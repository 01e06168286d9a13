// SSE2: lanes of two doubles.
#include "simd/lane_span.h"

#define TAVRIN_INSTANTIATE(P, Step) \
    template ::tavrin::SpanFn<Step> tavrin::simd::isa_span<tavrin::simd::Isa::Sse2, P, Step>();
TAVRIN_BUILTIN_SPANS(TAVRIN_INSTANTIATE)
