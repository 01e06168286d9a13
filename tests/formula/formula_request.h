// A formula request over the guard-byte planes of a BlockFixture.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "block_fixture.h"
#include "tavrin.h"

// qemu-ppc stops with an illegal instruction inside the PowerPC glibc's
// cos, sin and atan2 (mffscrni, which the hardware runs as a plain mffs), so
// what needs them is skipped under that emulator.
#if defined(TAVRIN_TESTS_UNDER_QEMU_PPC)
#  define TAVRIN_SKIP_WITHOUT_TRIG() GTEST_SKIP() << "cos, sin and atan2 do not run under qemu-ppc"
#else
#  define TAVRIN_SKIP_WITHOUT_TRIG() static_cast<void>(0)
#endif

namespace tavrin::testing {

#if defined(TAVRIN_TESTS_UNDER_QEMU_PPC)
inline constexpr bool kTrigRuns = false;
#else
inline constexpr bool kTrigRuns = true;
#endif

// A mean no render produces, so that an untouched mean_iter shows.
inline constexpr double kUntouchedMean = -12345.0;

inline render_params& formula_request(BlockFixture& fixture, std::string_view text, int16_t mode = 0) {
    render_params& p = fixture.block();
    p.fractal_type = 6;
    p.formula_mode = mode;
    p.mean_iter = kUntouchedMean;
    std::memset(p.formula_text, 0, sizeof p.formula_text);
    std::memcpy(p.formula_text, text.data(), std::min(text.size(), sizeof p.formula_text));
    return p;
}

}  // namespace tavrin::testing
