// For code that lanes instantiate with their vector types: always inlined
// into its caller. An out-of-line copy built with one instruction set's
// flags would be a symbol that every set's units share, and the linker
// could hand the AVX-512 copy to an SSE2 caller.
#pragma once

#define TAVRIN_LANE_INLINE __attribute__((always_inline)) inline
