// Run-time choice of the instruction set for the built-in kernels.
#include "kernels/simd/dispatch.h"

#include <atomic>

#include "kernels/simd/builtin_spans.h"
#include "kernels/simd/lane_sets.h"

namespace tavrin::simd {

namespace {

// True only for a set that is both built in and runnable here; a set whose case is compiled out
// gives false even on a CPU that has it.
bool cpu_has(Isa isa) {
#if defined(__x86_64__) && defined(TAVRIN_X86_LANES)
    // libgcc's answers include the operating system's support for the wider
    // registers, not just the CPU's.
    switch (isa) {
        case Isa::Scalar: return true;
#if defined(TAVRIN_LANES_SSE2)
        case Isa::Sse2: return __builtin_cpu_supports("sse2");
#endif
#if defined(TAVRIN_LANES_AVX2)
        case Isa::Avx2: return __builtin_cpu_supports("avx2");
#endif
#if defined(TAVRIN_LANES_AVX512)
        case Isa::Avx512:
            // All four subsets are required: a CPU with avx512f alone is refused, and best_isa
            // goes on to AVX2.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
#endif
        default: return false;  // a set this build has no lanes for
    }
    return false;
#else
    return isa == Isa::Scalar;
#endif
}

Isa best_isa() {
    // Worked out once, at the first call. The widest set comes first because a CPU with AVX-512
    // also passes the narrower tests.
    static const Isa best = [] {
        for (Isa isa : {Isa::Avx512, Isa::Avx2, Isa::Sse2})
            if (cpu_has(isa)) return isa;
        return Isa::Scalar;
    }();
    return best;
}

// Outside the enum's values 0 to 3, so one atomic int holds either state.
constexpr int kNotForced = -1;
std::atomic<int> forced{kNotForced};

}  // namespace

const char* isa_name(Isa isa) {
    switch (isa) {
        case Isa::Scalar: return "scalar";
        case Isa::Sse2: return "sse2";
        case Isa::Avx2: return "avx2";
        case Isa::Avx512: return "avx512";
    }
    return "unknown";
}

bool isa_available(Isa isa) { return cpu_has(isa); }

Isa active_isa() {
    // Loaded once: a second load could see unforce_isa's -1 and cast it to an Isa.
    const int f = forced.load(std::memory_order_relaxed);
    return f == kNotForced ? best_isa() : static_cast<Isa>(f);
}

bool force_isa(Isa isa) {
    // active_isa doesn't check again, so a set the CPU can't run must be stopped here.
    if (!isa_available(isa)) return false;
    forced.store(static_cast<int>(isa), std::memory_order_relaxed);
    return true;
}

void unforce_isa() { forced.store(kNotForced, std::memory_order_relaxed); }

template <Parameter P, class Step>
SpanFn<Step> builtin_span() {
    // The set is read at each call, so a scan already under way keeps the iterator it was given.
    return span_for<P, Step>(active_isa());
}

template <Parameter P, class Step>
EndSpanFn<Step> builtin_span_ends() {
    return span_ends_for<P, Step>(active_isa());
}

#define TAVRIN_INSTANTIATE(P, Step) \
    template SpanFn<Step> builtin_span<P, Step>(); \
    template EndSpanFn<Step> builtin_span_ends<P, Step>();
TAVRIN_BUILTIN_SPANS(TAVRIN_INSTANTIATE)
#undef TAVRIN_INSTANTIATE

}  // namespace tavrin::simd
