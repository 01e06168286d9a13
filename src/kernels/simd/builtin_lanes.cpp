// The built-in kernels' lanes for one instruction set: compiled once per
// set, with that set's flags (tavrin_lane_units in src/CMakeLists.txt).
#include "kernels/simd/builtin_spans.h"
#include "kernels/simd/lane_span.h"

namespace tavrin::simd::TAVRIN_LANE_SET {

#define TAVRIN_INSTANTIATE(P, Step) \
    template SpanFn<Step> span<P, Step>(); \
    template EndSpanFn<Step> span_ends<P, Step>();
TAVRIN_BUILTIN_SPANS(TAVRIN_INSTANTIATE)
#undef TAVRIN_INSTANTIATE

}  // namespace tavrin::simd::TAVRIN_LANE_SET
