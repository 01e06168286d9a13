// The default thread count: the CPUs the process may use (its affinity, as
// taskset sets it) within its cgroup's CPU quota, read from fixture texts
// of /proc/self/cgroup, /proc/self/mountinfo and the cgroup files.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_runner.h"
#include "render/usable_cpus.h"
#include "scratch_dir.h"

namespace {

using namespace tavrin::host;

// Checks the CPU count from the bottom up: first the reading of single quota texts, then the
// search along a cgroup path, then the figure for the running test itself. The middle step hands
// cgroup_cpu_limit its texts and a reader over a map, so no real cgroup file decides the result.
// The last step narrows a thread's affinity, compares usable_cpus with a figure worked out from
// affinity and quota, and checks that a program started from that thread reports the same number.
TEST(CgroupQuota, CpuMaxAndCfsTextsRead) {
    const std::pair<const char*, std::optional<double>> cpu_max[] = {
        {"max 100000\n", std::nullopt}, {"150000 100000\n", 1.5}, {"100000 100000", 1.0}, {"50000 100000\n", 0.5},
        {"400000 100000\n", 4.0},       {"0 100000\n", std::nullopt}, {"", std::nullopt}, {"150000\n", std::nullopt},
        {"1x 100000", std::nullopt},    {"150000 0", std::nullopt},
    };
    // A limit is the quota over the period: 150000 / 100000 = 1.5 CPUs. A zero quota or period, a
    // missing period and a malformed number all mean no limit rather than 0 CPUs. The expected
    // ratios are exact in binary, so EXPECT_EQ can compare them.
    for (const auto& [text, cpus] : cpu_max) EXPECT_EQ(cpu_max_limit(text), cpus) << text;
    EXPECT_EQ(cfs_quota_limit("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(cfs_quota_limit("250000\n", "100000\n"), 2.5);
    EXPECT_EQ(cfs_quota_limit("250000\n", "junk\n"), std::nullopt);
}

// The fourth field is the cgroup that appears at the mount point, the fifth the mount point
// itself; the filesystem type follows the lone dash.
constexpr const char* kV2Mount = "29 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw\n";
// A hybrid layout: v1 controllers, cpu among them, and v2 beside them.
constexpr const char* kHybridMounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

struct QuotaCase {
    const char* name;
    const char* cgroups;    // /proc/self/cgroup
    const char* mountinfo;  // /proc/self/mountinfo
    // Contents by full path; a path left out stands for a file that does not exist.
    std::map<std::string, std::string> files;
    std::optional<double> cpus;
};

// A parent's limit binds its children, so the levels above count too: in v2_parent_limits the job
// has max and its parent 300000 / 100000, which gives 3. With both hierarchies limited the smaller
// wins: 2.5 from v2 against 6 from v1.
TEST(CgroupQuota, TheLeastQuotaOnThePathToTheRoot) {
    const QuotaCase cases[] = {
        {"v2_container_root", "0::/\n", kV2Mount, {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 2.0},
        {"v2_none", "0::/\n", kV2Mount, {{"/sys/fs/cgroup/cpu.max", "max 100000\n"}}, std::nullopt},
        {"v2_no_cpu_controller", "0::/\n", kV2Mount, {}, std::nullopt},
        {"v2_parent_limits",
         "0::/user.slice/job.scope\n",
         kV2Mount,
         {{"/sys/fs/cgroup/user.slice/job.scope/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n"}},
         3.0},
        {"v2_child_below_parent",
         "0::/a/b\n",
         kV2Mount,
         {{"/sys/fs/cgroup/a/b/cpu.max", "50000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"}},
         0.5},
        {"v1_unlimited",
         "4:memory:/x\n1:cpu,cpuacct:/\n0::/\n",
         kHybridMounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1_quota",
         "1:cpu,cpuacct:/batch/7\n0::/\n",
         kHybridMounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/batch/7/cpu.cfs_quota_us", "150000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/batch/7/cpu.cfs_period_us", "100000\n"}},
         1.5},
        // Without a cgroup namespace a container's mount shows its own
        // cgroup at the mount point.
        {"v1_mount_of_its_own_cgroup",
         "1:cpu,cpuacct:/docker/abc\n",
         "33 32 0:30 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n",
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "400000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         4.0},
        {"v1_and_v2_least_of_both",
         "1:cpu,cpuacct:/\n0::/\n",
         kHybridMounts,
         {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "600000\n"},
          {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"/sys/fs/cgroup/unified/cpu.max", "250000 100000\n"}},
         2.5},
        {"mount_point_with_a_blank",
         "0::/\n",
         "29 23 0:26 / /mnt/cg\\040two rw - cgroup2 none rw\n",
         {{"/mnt/cg two/cpu.max", "100000 100000\n"}},
         1.0},
        {"no_cgroup_mounted", "0::/\n", "", {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}}, std::nullopt},
        {"memory_only_v1", "4:memory:/\n", kHybridMounts, {}, std::nullopt},
    };
    for (const QuotaCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = [&](const std::string& path) -> std::optional<std::string> {
            const auto it = c.files.find(path);
            return it == c.files.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_EQ(cgroup_cpu_limit(c.cgroups, c.mountinfo, read), c.cpus);
    }
}

// Runs `work` on a thread whose affinity is `cpus`; a program started from
// it inherits the mask, as under taskset.
void on_cpus(const std::vector<int>& cpus, const std::function<void()>& work) {
    // Pid 0 means the calling thread, so a thread of its own keeps the narrowed mask off the later
    // tests. A failed ASSERT returns from the lambda, which skips the work.
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus) CPU_SET(cpu, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        work();
    });
    // The lambda holds cpus and work by reference, so the thread must end before this returns.
    t.join();
}

int expected_threads(size_t cpus) {
    const std::optional<double> quota = cgroup_cpu_limit();
    // Part of a CPU rounds up: on 4 CPUs a quota of 1.5 gives 2 threads, 0.5 gives 1, and 6 stays
    // at 4.
    return static_cast<int>(quota ? std::min<double>(cpus, std::ceil(*quota)) : cpus);
}

TEST(UsableCpus, FollowTheAffinityOfTheProcess) {
    const std::vector<int> mine = affinity_cpus();
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(usable_cpus(), std::max(1, expected_threads(mine.size())));
    // Each case takes CPUs from the end of this process's own set, so that
    // a test run bound to some cores stays on them.
    for (size_t n : {size_t{1}, size_t{3}}) {
        if (n > mine.size()) continue;
        // From {0, 1, 2, 3} a count of 3 takes {1, 2, 3}. The order is kept, as the vectors are
        // compared element by element below.
        const std::vector<int> some(mine.end() - static_cast<std::ptrdiff_t>(n), mine.end());
        SCOPED_TRACE(n);
        on_cpus(some, [&] {
            EXPECT_EQ(affinity_cpus(), some);
            EXPECT_EQ(usable_cpus(), std::max(1, expected_threads(n)));
            // The program renders on as many threads and says so.
            ScratchDir dir;
            const ProgramRun run = run_tavrin({"render", "--size", "64x48", "-o", dir.file("a.png")});
            ASSERT_EQ(run.status, 0) << run.err;
            const int threads = std::max(1, expected_threads(n));
            // The text before the number and the comma after the noun pin both down: 1 does not
            // match 11, nor "thread," match "threads,".
            const std::string said = " s on " + std::to_string(threads) + (threads == 1 ? " thread," : " threads,");
            EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
        });
    }
}

}  // namespace
