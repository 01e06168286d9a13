/*
 * Works out how many CPUs the process may use: those in its affinity mask, cut down to the CPU
 * quota of its cgroups. Each fitting line of the process's cgroup list is matched with a mount
 * from mountinfo, and the limit files in that cgroup's folder and the folders above it are read,
 * the least limit winning. Text that is missing or does not parse sets no limit. The parsers
 * return views into the text they are given, so that text must outlive them.
 */
#include "render/usable_cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>

namespace tavrin::host {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::optional<int64_t> whole(std::string_view s) {
    int64_t v = 0;
    s = trimmed(s);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole trimmed text must be the number: "max", "12x", an empty text and a value beyond
    // int64_t all give nullopt.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> fields(std::string_view line, char separator) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // Runs one step past the last character so that the last field is pushed too. Empty fields are
    // kept: "a,,b" gives three, and an empty line gives one.
    for (size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || line[i] == separator) {
            out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out = fields(text, '\n');
    // A closing newline leaves an empty last field, which is no line; blank lines further up stay.
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// mountinfo writes a blank, tab, newline or backslash in a path as \ooo.
std::string unescaped(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto octal = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
        // A first digit of at most 3 keeps the value within a byte (\377 is 255). For example,
        // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three such digits is
        // copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] <= '3' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Compares whole entries, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
bool has_word(std::string_view list, std::string_view word) {
    for (std::string_view w : fields(list, ','))
        if (w == word) return true;
    return false;
}

struct Mount {
    std::string root;   // the cgroup that the mount point shows
    std::string point;  // where it is mounted
};

// The mount of the cgroup v2 hierarchy (v2) or of the v1 hierarchy that
// holds the cpu controller.
std::optional<Mount> cgroup_mount(std::string_view mountinfo, bool v2) {
    for (std::string_view line : lines(mountinfo)) {
        // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS
        const size_t dash = line.find(" - ");
        // The number of optional fields varies, so the type is found from the separator and not by
        // counting from the front.
        if (dash == std::string_view::npos) continue;
        // Blanks inside paths are still escaped here, so splitting at ' ' keeps the root at 3 and
        // the point at 4. Unescaping has to wait until after the split.
        const std::vector<std::string_view> before = fields(line.substr(0, dash), ' ');
        const std::vector<std::string_view> after = fields(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3) continue;
        const bool match = v2 ? after[0] == "cgroup2" : after[0] == "cgroup" && has_word(after[2], "cpu");
        if (match) return Mount{unescaped(before[3]), unescaped(before[4])};
    }
    return std::nullopt;
}

// The folders of the process's cgroup and of each cgroup above it, to the
// mount point.
std::vector<std::string> cgroup_folders(const Mount& m, std::string_view path) {
    // Without a cgroup namespace the path is the whole hierarchy's; the
    // mount shows the part under its root. A path outside it (a container's
    // own mount of its cgroup) has only the mount point to go by.
    std::string below;
    // Under the root "/a", the path "/a/b" leaves "/b", while "/ab" does not match because no '/'
    // follows the root.
    if (m.root == "/") below = std::string(path);
    else if (path.substr(0, m.root.size()) == m.root && (path.size() == m.root.size() || path[m.root.size()] == '/'))
        below = std::string(path.substr(m.root.size()));
    while (!below.empty() && below.back() == '/') below.pop_back();
    std::vector<std::string> folders;
    // With the point "/sys/fs/cgroup" and "/a/b" below it, this gives /sys/fs/cgroup/a/b,
    // /sys/fs/cgroup/a and /sys/fs/cgroup, in that order.
    for (;;) {
        folders.push_back(m.point + below);
        if (below.empty()) break;
        below.erase(below.rfind('/'));
    }
    return folders;
}

// An absent limit leaves least as it is, so least stays empty until some level really has a quota.
void take_least(std::optional<double>& least, std::optional<double> limit) {
    if (limit && (!least || *limit < *least)) least = limit;
}

std::optional<std::string> file_text(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<double> cpu_max_limit(std::string_view cpu_max) {
    const std::vector<std::string_view> f = fields(trimmed(cpu_max), ' ');
    if (f.size() != 2) return std::nullopt;
    const std::optional<int64_t> quota = whole(f[0]), period = whole(f[1]);
    // "150000 100000" gives 1.5 CPUs; "max 100000" has no whole number as its quota and so gives
    // no limit.
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> cfs_quota_limit(std::string_view quota, std::string_view period) {
    const std::optional<int64_t> q = whole(quota), p = whole(period);
    // The v1 files write -1 for no quota, which the sign check turns into no limit.
    if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
    return static_cast<double>(*q) / static_cast<double>(*p);
}

std::optional<double> cgroup_cpu_limit(std::string_view cgroups, std::string_view mountinfo, const FileText& read) {
    std::optional<double> least;
    for (std::string_view line : lines(cgroups)) {
        // ID:CONTROLLERS:PATH; v2's line is 0::PATH. The path may hold ':'.
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        // A v1 line such as "4:cpu,cpuacct:/a" names its controllers; only the v2 line has the
        // number 0 and none.
        const bool v2 = line.substr(0, first) == "0" && controllers.empty();
        if (!v2 && !has_word(controllers, "cpu")) continue;
        const std::optional<Mount> mount = cgroup_mount(mountinfo, v2);
        if (!mount) continue;
        // A quota also binds the cgroups below it, so a parent may be tighter than the process's
        // own cgroup.
        for (const std::string& folder : cgroup_folders(*mount, path)) {
            if (v2) {
                if (const auto text = read(folder + "/cpu.max")) take_least(least, cpu_max_limit(*text));
            } else {
                const auto quota = read(folder + "/cpu.cfs_quota_us");
                const auto period = read(folder + "/cpu.cfs_period_us");
                if (quota && period) take_least(least, cfs_quota_limit(*quota, *period));
            }
        }
    }
    return least;
}

std::optional<double> cgroup_cpu_limit() {
    const std::optional<std::string> cgroups = file_text("/proc/self/cgroup");
    const std::optional<std::string> mountinfo = file_text("/proc/self/mountinfo");
    if (!cgroups || !mountinfo) return std::nullopt;
    return cgroup_cpu_limit(*cgroups, *mountinfo, file_text);
}

std::vector<int> affinity_cpus() {
    struct Free {
        void operator()(cpu_set_t* set) const { CPU_FREE(set); }
    };
    // The mask's size grows until the kernel's set fits in it.
    for (int count = 1024; count <= (1 << 20); count *= 2) {
        const std::unique_ptr<cpu_set_t, Free> set(CPU_ALLOC(count));
        if (set == nullptr) break;
        const size_t bytes = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(bytes, set.get());
        if (sched_getaffinity(0, bytes, set.get()) != 0) {
            // EINVAL means that the mask is smaller than the kernel's, so the next size is tried,
            // up to 2^20 CPUs. Other errors go to the fallback below.
            if (errno == EINVAL) continue;
            break;
        }
        std::vector<int> cpus;
        for (int cpu = 0; cpu < count; ++cpu)
            if (CPU_ISSET_S(cpu, bytes, set.get())) cpus.push_back(cpu);
        if (!cpus.empty()) return cpus;
        break;
    }
    // Without a mask, the online CPUs are taken to be numbered from 0. sysconf gives -1 on
    // failure, which becomes one CPU, so the list is never empty.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<int> cpus(static_cast<size_t>(std::max(1L, online)));
    for (size_t i = 0; i < cpus.size(); ++i) cpus[i] = static_cast<int>(i);
    return cpus;
}

int usable_cpus() {
    int cpus = static_cast<int>(affinity_cpus().size());
    // Part of a CPU counts as a whole one: with 8 CPUs in the mask, a limit of 1.5 gives 2 and one
    // of 16 gives 8. Taking the minimum first also keeps a huge quota from overflowing the int.
    if (const std::optional<double> limit = cgroup_cpu_limit())
        cpus = static_cast<int>(std::ceil(std::min(*limit, static_cast<double>(cpus))));
    return std::max(1, cpus);
}

}  // namespace tavrin::host
