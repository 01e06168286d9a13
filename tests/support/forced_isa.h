// Runs the module on one instruction set while in scope (Scalar: the plain
// path, and for formulas the evaluator), then on the best one again.
#pragma once

#include "simd/dispatch.h"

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

}  // namespace tavrin::testing
