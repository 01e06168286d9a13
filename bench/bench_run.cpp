#include "bench_run.h"

#include <algorithm>
#include <fstream>

#include "measure.h"
#include "simd/dispatch.h"

namespace tavrin::bench {

namespace {

bool chosen(const BenchOptions& o, const Scene& s) {
    return o.only.empty() || std::find(o.only.begin(), o.only.end(), s.name) != o.only.end();
}

}  // namespace

std::string cpu_model() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
    return "unknown";
}

BenchResult run_bench(const BenchOptions& o, void (*progress)(const std::string&)) {
    BenchResult r;
    r.cpu = cpu_model();
    const simd::Isa best = simd::active_isa();
    for (const Scene& s : scenes()) {
        if (!chosen(o, s)) continue;
        SceneResult sr;
        sr.name = std::string(s.name);
        sr.scalar_ips = measure(s, kSceneSize, simd::Isa::Scalar, 1, o.min_seconds).ips();
        for (simd::Isa isa : simd::kAllIsas) {
            if (isa == simd::Isa::Scalar || !simd::isa_available(isa)) continue;
            sr.lanes.push_back({isa, measure(s, kSceneSize, isa, 1, o.min_seconds).ips()});
        }
        sr.best = best;
        sr.simd_ips = sr.scalar_ips;
        for (const IsaRate& l : sr.lanes)
            if (l.isa == best) sr.simd_ips = l.ips;
        sr.threads = o.threads;
        sr.threads_ips = measure(s, kSceneSize, best, o.threads, o.min_seconds).ips();
        if (progress) progress(sr.name);
        r.scenes.push_back(sr);
    }
    const Scene& w = whole_set();
    r.scaling = ScalingResult{std::string(w.name), o.scaling_size,
                              measure(w, o.scaling_size, best, 1, o.min_seconds).ips(),
                              measure(w, o.scaling_size, best, o.threads, o.min_seconds).ips(), o.threads};
    return r;
}

}  // namespace tavrin::bench
