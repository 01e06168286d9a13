// Every machine renders the reference requests to the images and means
// recorded on x86-64.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reference_requests.h"

namespace tavrin::portable {
namespace {

constexpr ExpectedRendering kExpected[] = {
#include "reference_digests.inc"
};

// Returns a pointer into the static table, or null when the name has no entry.
const ExpectedRendering* expected_for(const char* name) {
    for (const ExpectedRendering& e : kExpected) {
        if (std::strcmp(e.name, name) == 0) return &e;
    }
    return nullptr;
}

class ReferenceRender : public ::testing::TestWithParam<ReferenceRequest> {};

TEST_P(ReferenceRender, MatchesTheRecordedImageAndMean) {
    const ReferenceRequest& q = GetParam();
    const ExpectedRendering* e = expected_for(q.name);
    // This must be an ASSERT: it leaves the test before the null pointer is dereferenced below.
    ASSERT_NE(e, nullptr) << q.name << " has no recorded digest: regenerate reference_digests.inc "
                          << "with print_reference_digests on x86-64";
    const Rendering r = render(q);
    // Compared as bits: exact, whatever the value.
    uint64_t got_bits, want_bits;
    // Comparing the doubles with == would reject a NaN mean even when it matches, and would accept
    // -0.0 for 0.0.
    std::memcpy(&got_bits, &r.mean_iter, sizeof got_bits);
    std::memcpy(&want_bits, &e->mean_iter, sizeof want_bits);
    EXPECT_EQ(got_bits, want_bits) << "mean_iter " << r.mean_iter << ", recorded " << e->mean_iter;
    EXPECT_EQ(planes_digest(r), e->planes_digest) << "the planes differ from the recorded image";
    // Adds the advice once, whether the mean, the planes or both differ.
    if (HasFailure()) {
        ADD_FAILURE() << "if the images changed on purpose, record them again on x86-64 with "
                         "print_reference_digests; otherwise this machine renders differently";
    }
}

// Covers the opposite direction to the parameterised test, which looks up a digest for each
// request but would not notice a leftover one.
TEST(ReferenceRender, EveryRecordedDigestHasItsRequest) {
    for (const ExpectedRendering& e : kExpected) {
        bool found = false;
        for (const ReferenceRequest& q : reference_requests()) found = found || std::strcmp(q.name, e.name) == 0;
        EXPECT_TRUE(found) << e.name << " is recorded but no longer requested";
    }
}

// The request names become test names, so they must be unique and use only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, ReferenceRender, ::testing::ValuesIn(reference_requests()),
                         [](const ::testing::TestParamInfo<ReferenceRequest>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavrin::portable
