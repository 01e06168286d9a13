// Runs the module on one instruction set while in scope (Scalar: the plain
// path, and for formulas the evaluator), then on the best one again.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kernels/simd/dispatch.h"

namespace tavrin::testing {

class ForcedIsa {
public:
    explicit ForcedIsa(simd::Isa isa) : ok_(simd::force_isa(isa)) {}
    ~ForcedIsa() { simd::unforce_isa(); }
    ForcedIsa(const ForcedIsa&) = delete;
    ForcedIsa& operator=(const ForcedIsa&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// Every lane instruction set, the plain path left out.
inline std::vector<simd::Isa> lane_isas() {
    std::vector<simd::Isa> isas;
    for (simd::Isa isa : simd::kAllIsas)
        if (isa != simd::Isa::Scalar) isas.push_back(isa);
    return isas;
}

// A test run once per lane set, skipped where the CPU lacks that set.
class EachLaneSet : public ::testing::TestWithParam<simd::Isa> {
protected:
    void SetUp() override {
        if (!simd::isa_available(GetParam()))
            GTEST_SKIP() << simd::isa_name(GetParam()) << " is not available here";
    }
};

}  // namespace tavrin::testing
