#include "bench_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "simd/dispatch.h"

namespace tavrin::bench {

namespace {

std::string format(const char* fmt, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

double ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

}  // namespace

std::string report_table(const BenchResult& r) {
    std::string out = "CPU: " + r.cpu + "\n";
    out += "Pixel-iterations per second (millions); steps = sum of (count - 1) over the pixels.\n\n";
    std::string head = format("%-20s %9s", "scene", "scalar");
    if (!r.scenes.empty())
        for (const IsaRate& l : r.scenes.front().lanes) head += format(" %9s", simd::isa_name(l.isa));
    head += format(" %9s %9s %9s %9s\n", "x scalar", "threads", "x 1 thr", "n");
    out += head;
    for (const SceneResult& s : r.scenes) {
        out += format("%-20s %9.0f", s.name.c_str(), s.scalar_ips / 1e6);
        for (const IsaRate& l : s.lanes) out += format(" %9.0f", l.ips / 1e6);
        out += format(" %8.1fx %9.0f %8.1fx %9d\n", ratio(s.simd_ips, s.scalar_ips), s.threads_ips / 1e6,
                      ratio(s.threads_ips, s.simd_ips), s.threads);
    }
    const ScalingResult& c = r.scaling;
    out += format("\n%s %dx%d: one thread %.0f, %d threads %.0f: %.1fx, %.2f of %d x one thread\n",
                  c.name.c_str(), c.size, c.size, c.one_thread_ips / 1e6, c.threads, c.threads_ips / 1e6,
                  ratio(c.threads_ips, c.one_thread_ips), ratio(c.threads_ips, c.one_thread_ips * c.threads),
                  c.threads);
    return out;
}

std::string report_json(const BenchResult& r) {
    nlohmann::json j;
    j["cpu"] = r.cpu;
    j["scenes"] = nlohmann::json::array();
    for (const SceneResult& s : r.scenes) {
        nlohmann::json lanes = nlohmann::json::object();
        for (const IsaRate& l : s.lanes) lanes[simd::isa_name(l.isa)] = l.ips;
        j["scenes"].push_back({{"name", s.name},
                               {"scalar_ips", s.scalar_ips},
                               {"simd_ips", s.simd_ips},
                               {"simd_isa", simd::isa_name(s.best)},
                               {"isa_ips", lanes},
                               {"threads_ips", s.threads_ips},
                               {"threads", s.threads}});
    }
    const ScalingResult& c = r.scaling;
    j["scaling"] = {{"name", c.name},
                    {"size", c.size},
                    {"one_thread_ips", c.one_thread_ips},
                    {"threads_ips", c.threads_ips},
                    {"threads", c.threads}};
    return j.dump(2) + "\n";
}

}  // namespace tavrin::bench
