// The default thread count of each rank under a real mpirun: its share of
// the CPUs it may use, whether the ranks are bound apart or share them.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "job_runner.h"
#include "scratch_dir.h"

namespace {

using Args = std::vector<std::string>;

// This test's own CPUs, so that a run bound to some cores stays on them.
std::vector<int> own_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

std::string cpu_list(const std::vector<int>& cpus) {
    std::string list;
    for (int cpu : cpus) {
        if (!list.empty()) list += ',';
        list += std::to_string(cpu);
    }
    return list;
}

struct Rank {
    std::vector<int> cpus;  // what taskset gives it
};

// mpirun --bind-to none, one app context per rank, each under taskset.
Args ranks_on(const std::vector<Rank>& ranks, const Args& args) {
    Args argv{MPIRUN_PROGRAM, "--oversubscribe", "--bind-to", "none"};
    if (geteuid() == 0) argv.push_back("--allow-run-as-root");
    for (size_t r = 0; r < ranks.size(); ++r) {
        if (r > 0) argv.push_back(":");
        argv.insert(argv.end(), {"-n", "1", "taskset", "-c", cpu_list(ranks[r].cpus), TAVRIN_PROGRAM});
        argv.insert(argv.end(), args.begin(), args.end());
    }
    return argv;
}

TEST(MpiThreads, EachRankTakesItsShareOfTheCpusItMayUse) {
    const std::vector<int> cpus = own_cpus();
    if (cpus.size() < 4) GTEST_SKIP() << "needs 4 CPUs, has " << cpus.size();
    const std::vector<int> a{cpus[0]}, bc{cpus[1], cpus[2]}, abcd{cpus[0], cpus[1], cpus[2], cpus[3]};
    struct Case {
        const char* name;
        std::vector<Rank> ranks;
        int threads;  // of every rank together
    };
    const Case cases[] = {
        {"bound_apart", {{a}, {bc}}, 3},           // 1 + 2
        {"sharing_four", {{abcd}, {abcd}}, 4},     // 2 + 2
        {"two_on_one_cpu", {{a}, {a}, {bc}}, 4},   // half a CPU is still 1, twice; + 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const JobRun run = run_job(ranks_on(c.ranks, {"render", "--size", "96x64", "-o", dir.file("a.png")}), 60);
        ASSERT_FALSE(run.timed_out);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string said = " s on " + std::to_string(c.threads) + " threads of " +
                                 std::to_string(c.ranks.size()) + " ranks,";
        EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
    }
}

}  // namespace
