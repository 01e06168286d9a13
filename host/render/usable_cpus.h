// How many threads a process should run by default: as many as the CPUs
// it may use, which is fewer than the machine's cores under taskset, a
// cpuset, mpirun's binding of ranks to cores, or a container's CPU quota.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::host {

// The CPUs this process may run on (sched_getaffinity), at most its cgroup
// CPU quota rounded up; at least 1. The default thread count of every host.
int usable_cpus();

// The numbers of the CPUs the affinity mask of this process allows, in
// increasing order (one, the CPU count, where the mask cannot be read).
std::vector<int> affinity_cpus();

// The CPUs' worth of time this process's cgroups allow (1.5 for a quota of
// 150 ms per 100 ms), the least along the path to the root, in the cgroup
// v2 hierarchy (cpu.max) and in a v1 cpu controller (cpu.cfs_quota_us and
// cpu.cfs_period_us); none when no quota is set or none can be read.
std::optional<double> cgroup_cpu_limit();

// The same from the texts of /proc/self/cgroup and /proc/self/mountinfo,
// with read(path) the text of a cgroup file, or none.
using FileText = std::function<std::optional<std::string>(const std::string& path)>;
std::optional<double> cgroup_cpu_limit(std::string_view cgroups, std::string_view mountinfo, const FileText& read);

// The CPUs a cgroup v2 cpu.max text allows ("150000 100000" is 1.5;
// "max 100000" none), and those of v1's quota and period in microseconds
// (a quota of -1 is none). A text that does not read is none.
std::optional<double> cpu_max_limit(std::string_view cpu_max);
std::optional<double> cfs_quota_limit(std::string_view quota, std::string_view period);

}  // namespace tavrin::host
