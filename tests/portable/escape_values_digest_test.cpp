// Every machine gives the reference requests the counts and escape values
// recorded on x86-64: the escape values' logarithms are built from basic
// arithmetic, so their bits must not depend on the C library or the byte
// order. The digest reads each value as a number, never as memory.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reference_requests.h"

namespace tavrin::portable {
namespace {

struct RecordedValues {
    const char* name;
    uint64_t digest;
};

// Printed by this test's failures on x86-64 (the "got" lines).
constexpr RecordedValues kRecorded[] = {
#include "escape_values_digests.inc"
};

uint64_t values_digest(const ReferenceRequest& q) {
    const int w = q.width, h = q.height;
    std::vector<uint32_t> counts(static_cast<size_t>(w) * h);
    std::vector<float> escape(counts.size());
    render_params p{};
    p.x_min = q.region.x_min, p.y_min = q.region.y_min, p.x_max = q.region.x_max, p.y_max = q.region.y_max;
    p.c_re = q.c_re, p.c_im = q.c_im;
    p.fractal_type = q.fractal_type, p.formula_mode = q.formula_mode, p.power = q.power;
    p.max_iter = q.max_iter, p.color_period = q.color_period;
    p.width = q.width, p.height = q.height, p.stride = q.width;
    std::strncpy(p.formula_text, q.formula_text, sizeof p.formula_text - 1);
    const tavrin_count_planes planes{counts.data(), escape.data(), w, w};
    iTavrin0_counts(&p, &planes);
    uint64_t d = 0xcbf29ce484222325ull;
    auto add = [&](uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) {
            d ^= (v >> shift) & 0xffu;
            d *= 0x100000001b3ull;
        }
    };
    for (size_t i = 0; i < counts.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &escape[i], sizeof bits);
        add(counts[i]);
        add(bits);
    }
    return d;
}

TEST(EscapeValues, MatchTheRecordedDigests) {
    for (const ReferenceRequest& q : reference_requests()) {
        const uint64_t got = values_digest(q);
        const RecordedValues* want = nullptr;
        for (const RecordedValues& r : kRecorded)
            if (std::strcmp(r.name, q.name) == 0) want = &r;
        char line[120];
        std::snprintf(line, sizeof line, "got {\"%s\", 0x%016" PRIx64 "ull},", q.name, got);
        if (want == nullptr) ADD_FAILURE() << q.name << " has no recorded digest; " << line;
        else EXPECT_EQ(got, want->digest) << line;
    }
}

}  // namespace
}  // namespace tavrin::portable
