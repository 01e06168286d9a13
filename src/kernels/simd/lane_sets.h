// The lane-wide span iterators each instruction set's units provide, and
// the choice among them. Each set's code lives in a namespace of its own
// (lane_span.h), so no two sets can share a symbol; these are the only
// names a set exports, one per (parameter, step) pair its units build.
#pragma once

#include "kernels/escape_count.h"
#include "kernels/simd/isa.h"

namespace tavrin::simd {

namespace sse2 {
template <Parameter P, class Step>
SpanFn<Step> span();
template <Parameter P, class Step>
EndSpanFn<Step> span_ends();
}
namespace avx2 {
template <Parameter P, class Step>
SpanFn<Step> span();
template <Parameter P, class Step>
EndSpanFn<Step> span_ends();
}
namespace avx512 {
template <Parameter P, class Step>
SpanFn<Step> span();
template <Parameter P, class Step>
EndSpanFn<Step> span_ends();
}

// The iterator of set `isa` for (P, Step), the plain one where the module
// has no lanes. Only for units of a layer built with lane units (which
// defines TAVRIN_X86_LANES and one TAVRIN_LANES_<SET> for each set it
// builds), and only for pairs those units instantiate.
template <Parameter P, class Step>
inline SpanFn<Step> span_for(Isa isa) {
    switch (isa) {
#if defined(TAVRIN_LANES_AVX512)
        case Isa::Avx512: return avx512::span<P, Step>();
#endif
#if defined(TAVRIN_LANES_AVX2)
        case Isa::Avx2: return avx2::span<P, Step>();
#endif
#if defined(TAVRIN_LANES_SSE2)
        case Isa::Sse2: return sse2::span<P, Step>();
#endif
        default: return &scalar_span<P, Step>;
    }
}

// The same with the escape points (for the steps whose lanes keep them).
template <Parameter P, class Step>
inline EndSpanFn<Step> span_ends_for(Isa isa) {
    switch (isa) {
#if defined(TAVRIN_LANES_AVX512)
        case Isa::Avx512: return avx512::span_ends<P, Step>();
#endif
#if defined(TAVRIN_LANES_AVX2)
        case Isa::Avx2: return avx2::span_ends<P, Step>();
#endif
#if defined(TAVRIN_LANES_SSE2)
        case Isa::Sse2: return sse2::span_ends<P, Step>();
#endif
        default: return &scalar_span_ends<P, Step>;
    }
}

}  // namespace tavrin::simd
