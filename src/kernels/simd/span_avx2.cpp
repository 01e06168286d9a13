// AVX2: lanes of four doubles, in a unit built with -mavx2.
#include "simd/lane_span.h"

#define TAVRIN_INSTANTIATE(P, Step) \
    template ::tavrin::SpanFn<Step> tavrin::simd::isa_span<tavrin::simd::Isa::Avx2, P, Step>();
TAVRIN_BUILTIN_SPANS(TAVRIN_INSTANTIATE)
