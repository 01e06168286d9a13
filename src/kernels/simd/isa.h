// The instruction sets the built-in kernels' lanes are built for.
#pragma once

namespace tavrin::simd {

enum class Isa { Scalar, Sse2, Avx2, Avx512 };

inline constexpr Isa kAllIsas[] = {Isa::Scalar, Isa::Sse2, Isa::Avx2, Isa::Avx512};

}  // namespace tavrin::simd
