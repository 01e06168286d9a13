// Formula state is per thread: blocks rendered at once on several threads
// give the bytes of a serial render, on the plain path (the evaluator, on
// each thread's own stack and scratch values) and on the compiled lanes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "forced_isa.h"
#include "formula_request.h"
#include "tavrin.h"

namespace {

using tavrin::simd::Isa;
using tavrin::testing::BlockFixture;
using tavrin::testing::ForcedIsa;
using tavrin::testing::formula_request;

struct Job {
    const char* text;
    int16_t mode;
    int16_t power;
};

const Job kJobs[] = {
    {"((z^2)+c)", 0, 2},          {"(((z^3)-1)/(3*(z^2)))", 1, 2},
    {"((z^n)+c)", 0, 5},          {"((z*c)-(c/z))", 1, 2},
    {"(z\xB3+c)", 0, 2},          {"((z^.5)+c)", 1, 2},
    {"(((z+c)*(z-c))+c)", 0, 2}, {"((z^n)+c)", 1, 9},
};

std::vector<unsigned char> render(const Job& job) {
    BlockFixture fixture(16, 12, 16);
    fixture.view(-1.5, -1.2, 1.5, 1.2);
    render_params& p = formula_request(fixture, job.text, job.mode);
    p.power = job.power;
    p.c_re = -0.4;
    p.c_im = 0.6;
    p.max_iter = 300;
    iTavrin0(&p);
    std::vector<unsigned char> bytes = fixture.bytes();
    const auto* mean = reinterpret_cast<const unsigned char*>(&p.mean_iter);
    bytes.insert(bytes.end(), mean, mean + sizeof(double));
    return bytes;
}

class FormulaThreads : public ::testing::TestWithParam<Isa> {};

TEST_P(FormulaThreads, ConcurrentBlocksMatchASerialRender) {
    // Forced for every thread at once; the best set is the module's own choice.
    ForcedIsa forced(GetParam());
    ASSERT_TRUE(forced.ok());
    std::vector<std::vector<unsigned char>> serial;
    for (const Job& job : kJobs) serial.push_back(render(job));

    constexpr size_t kThreads = 8, kRounds = 6;
    std::vector<std::vector<std::vector<unsigned char>>> seen(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            // Each thread walks the jobs from its own start, so different
            // formulas are prepared and evaluated at the same time.
            for (size_t round = 0; round < kRounds; ++round) {
                for (size_t j = 0; j < std::size(kJobs); ++j) {
                    seen[t].push_back(render(kJobs[(j + t) % std::size(kJobs)]));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (size_t t = 0; t < kThreads; ++t) {
        for (size_t i = 0; i < seen[t].size(); ++i) {
            const size_t job = (i % std::size(kJobs) + t) % std::size(kJobs);
            EXPECT_TRUE(seen[t][i] == serial[job]) << "thread " << t << " job " << kJobs[job].text;
        }
    }
}

// The plain path, and whatever set the CPU's best is (the plain path too
// where there are no lanes).
INSTANTIATE_TEST_SUITE_P(Paths, FormulaThreads, ::testing::Values(Isa::Scalar, tavrin::simd::active_isa()),
                         [](const auto& info) {
                             return info.index == 0 ? std::string("plain") : std::string("best");
                         });

}  // namespace
