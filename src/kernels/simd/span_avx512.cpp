// AVX-512: lanes of eight doubles, in a unit built with -mavx512f and friends.
#include "simd/lane_span.h"

#define TAVRIN_INSTANTIATE(P, Step) \
    template ::tavrin::SpanFn<Step> tavrin::simd::isa_span<tavrin::simd::Isa::Avx512, P, Step>();
TAVRIN_BUILTIN_SPANS(TAVRIN_INSTANTIATE)
