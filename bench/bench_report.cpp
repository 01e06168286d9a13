/*
 * Turns one finished BenchResult into text, either aligned tables or a JSON document, without
 * measuring anything itself. Speed-ups and rates per second are worked out here through ratio(),
 * so both outputs treat a zero divisor alike. The table scales rates to millions, while the JSON
 * keeps them per second. report_table appends scenes, scaling, cycle check, deep pictures and
 * ordinary pictures in that order, and report_json fills one tree and dumps it at the end. Heading
 * and row format strings share their column widths, so a change to one needs the same change in
 * the other.
 */
#include "bench_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "kernels/simd/dispatch.h"
#include "scenes.h"

namespace tavrin::bench {

namespace {

// The arguments pass through C varargs, so strings must come in as c_str() and each type must
// match its conversion. snprintf bounds the write and cuts text past 255 characters, which is why
// the tables are built by appending a line or two at a time.
std::string format(const char* fmt, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// A divisor that is zero, negative or NaN gives 0.0, so a figure that was not measured prints as 0
// and a division by zero puts no infinity into the JSON, which has no number for it.
double ratio(double a, double b) { return b > 0.0 ? a / b : 0.0; }

// What both kinds of picture say of the picture itself; each adds its own
// times. The keys come out sorted, so the order they are added in is free.
template <class Result>
nlohmann::json picture_json(const Result& p) {
    // Compiles for any result with these seven members. The steps are not counted alike: ordinary
    // pictures take them from iterate_tiles, deep ones from TileRenderer::iteration_sum.
    return {{"name", p.name}, {"settings", p.settings}, {"width", p.width}, {"height", p.height},
            {"iterations", p.iterations}, {"threads", p.threads}, {"steps", p.steps}};
}

std::string deep_table(const BenchResult& r) {
    // With no deep picture there is no heading either, and front() below needs at least one entry.
    // run_bench gives every picture the same thread count, so the first one can speak for all.
    if (r.deep_pictures.empty()) return "";
    std::string out = format("\nDeep pictures (the deep engine) from settings to a PNG file on %d threads, in seconds, "
                             "beside the reference orbit and its tables alone (made once per picture):\n\n",
                             r.deep_pictures.front().threads);
    out += format("%-12s %9s %7s | %8s %9s %6s | %5s %9s | %s\n", "picture", "size", "iter", "png", "reference",
                  "share", "bits", "ref MiB", "counts/s (millions)");
    for (const DeepPictureResult& p : r.deep_pictures) {
        const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
        // The share is the reference's part of the whole time: 0.5 s of a 2.0 s picture prints
        // 25.0%. The last column divides by that whole time too, file writing included, unlike the
        // steps per second of the ordinary pictures.
        out += format("%-12s %9s %7d | %8.3f %9.3f %5.1f%% | %5d %9.1f | %8.0f\n", p.name.c_str(), size.c_str(),
                      p.iterations, p.png_seconds, p.reference_seconds, 100.0 * ratio(p.reference_seconds, p.png_seconds),
                      p.precision_bits, static_cast<double>(p.reference_bytes) / (1024.0 * 1024.0),
                      ratio(p.steps, p.png_seconds) / 1e6);
    }
    return out;
}

}  // namespace

std::string report_table(const BenchResult& r) {
    std::string out = "CPU: " + r.cpu + "\n";
    out += "Pixel-iterations per second (millions); steps = sum of (count - 1) over the pixels.\n\n";
    std::string head = format("%-20s %9s", "scene", "scalar");
    // The instruction set columns are named from the first scene alone. That holds for the other
    // rows because run_bench walks the same sets in the same order for every scene.
    if (!r.scenes.empty())
        for (const IsaRate& l : r.scenes.front().lanes) head += format(" %9s", simd::isa_name(l.isa));
    head += format(" %9s %9s %9s %9s\n", "x scalar", "threads", "x 1 thr", "n");
    out += head;
    for (const SceneResult& s : r.scenes) {
        out += format("%-20s %9.0f", s.name.c_str(), s.scalar_ips / 1e6);
        for (const IsaRate& l : s.lanes) out += format(" %9.0f", l.ips / 1e6);
        // Ratios are printed one character narrower than their %9s headings, since the "x" after
        // the number fills the ninth place. The first compares the best set with scalar code, the
        // second all threads with that best set on one thread.
        out += format(" %8.1fx %9.0f %8.1fx %9d\n", ratio(s.simd_ips, s.scalar_ips), s.threads_ips / 1e6,
                      ratio(s.threads_ips, s.simd_ips), s.threads);
    }
    if (r.scaling) {
        const ScalingResult& c = *r.scaling;
        // The last two figures are the speed-up and its part of a perfect one. With 500 on one
        // thread and 3600 on 8 threads they read 7.2x and 0.90 of 8.
        out += format("\n%s %dx%d: one thread %.0f, %d threads %.0f: %.1fx, %.2f of %d x one thread\n",
                      c.name.c_str(), c.size, c.size, c.one_thread_ips / 1e6, c.threads, c.threads_ips / 1e6,
                      ratio(c.threads_ips, c.one_thread_ips), ratio(c.threads_ips, c.one_thread_ips * c.threads),
                      c.threads);
        // Each speed-up in brackets compares runs on the same number of threads, with cycles
        // stopped against every orbit run to its end. cycle_stop_taken is a fraction, so 0.25
        // prints as 25.0%.
        out += format("  with exact cycles stopped: one thread %.0f, %d threads %.0f (%.1fx and %.1fx); %.1f%% of the "
                      "steps taken\n",
                      c.cycle_stop_one_thread_ips / 1e6, c.threads, c.cycle_stop_threads_ips / 1e6,
                      ratio(c.cycle_stop_one_thread_ips, c.one_thread_ips), ratio(c.cycle_stop_threads_ips, c.threads_ips),
                      100.0 * c.cycle_stop_taken);
    }
    if (!r.cycle_check.empty()) {
        out += format("\nThe cycle check where it never stops an orbit (%s, every orbit escapes), one thread:\n",
                      escaping().name.data());
        // Time goes as the inverse of speed, so the extra time is without over with, less one:
        // 1000 without and 950 with give 1.053, printed as +5.3%. A negative figure means the run
        // with the check was the faster one.
        for (const CycleCheckCost& c : r.cycle_check)
            out += format("  %-7s %6.0f without, %6.0f with: %+.1f%% time\n", simd::isa_name(c.isa),
                          c.without_ips / 1e6, c.with_ips / 1e6, 100.0 * (ratio(c.without_ips, c.with_ips) - 1.0));
    }
    // Has to come before the early return below, or a run of deep pictures alone would lose its
    // table.
    out += deep_table(r);
    if (r.pictures.empty()) return out;

    const int n = r.pictures.front().threads;
    out += format("\nPictures from settings to file, in seconds; \"iterate\": the same tiles through iTavrin0 alone;\n"
                  "x: the file's time over the iterating's; steps per second (millions) of the iterating.\n\n");
    // The group titles span the columns under them, spaces included: 7+1+8+1+8 = 25 for one thread
    // and 7+1+7+1+8+1+8+1+7 = 41 for all threads. A new column in a group widens its title by the
    // same amount.
    out += format("%-15s %11s %6s | %-25s | %-41s | %s\n", "", "", "", "one thread",
                  (std::to_string(n) + " threads").c_str(), "steps/s");
    out += format("%-15s %11s %6s | %7s %8s %8s | %7s %7s %8s %8s %7s | %8s %8s\n", "picture", "size", "iter",
                  "png", "iterate", "x", "png", "ppm", "iterate", "x", "png/ppm", "1 thr", "threads");
    for (const PictureResult& p : r.pictures) {
        const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
        // Both speeds at the end divide the same steps, as the work does not depend on the thread
        // count; only the iterating time differs.
        out += format("%-15s %11s %6d | %7.3f %8.3f %7.2fx | %7.3f %7.3f %8.3f %7.2fx %6.2fx | %8.0f %8.0f\n",
                      p.name.c_str(), size.c_str(), p.iterations, p.png_seconds_one_thread,
                      p.iterate_seconds_one_thread, ratio(p.png_seconds_one_thread, p.iterate_seconds_one_thread),
                      p.png_seconds, p.ppm_seconds, p.iterate_seconds, ratio(p.png_seconds, p.iterate_seconds),
                      ratio(p.png_seconds, p.ppm_seconds), ratio(p.steps, p.iterate_seconds_one_thread) / 1e6,
                      ratio(p.steps, p.iterate_seconds) / 1e6);
    }
    return out;
}

std::string report_json(const BenchResult& r) {
    nlohmann::json j;
    j["cpu"] = r.cpu;
    // Set as an array up front, so that a run without scenes gives [] where an untouched value
    // would be written as null. The other lists below are prepared the same way.
    j["scenes"] = nlohmann::json::array();
    for (const SceneResult& s : r.scenes) {
        nlohmann::json lanes = nlohmann::json::object();
        // Keyed by the set's name, so a reader looks a set up by name and not by position. The
        // scalar rate is not among them, because run_bench keeps it in scalar_ips.
        for (const IsaRate& l : s.lanes) lanes[simd::isa_name(l.isa)] = l.ips;
        j["scenes"].push_back({{"name", s.name},
                               {"scalar_ips", s.scalar_ips},
                               {"simd_ips", s.simd_ips},
                               {"simd_isa", simd::isa_name(s.best)},
                               {"isa_ips", lanes},
                               {"threads_ips", s.threads_ips},
                               {"threads", s.threads}});
    }
    // The "scaling" key is left out altogether when the scaling was not run, unlike the lists,
    // which are then present and empty. Readers have to test for it.
    if (r.scaling) {
        const ScalingResult& c = *r.scaling;
        j["scaling"] = {{"name", c.name},
                        {"size", c.size},
                        {"one_thread_ips", c.one_thread_ips},
                        {"threads_ips", c.threads_ips},
                        {"threads", c.threads},
                        {"cycle_stop_one_thread_ips", c.cycle_stop_one_thread_ips},
                        {"cycle_stop_threads_ips", c.cycle_stop_threads_ips},
                        {"cycle_stop_taken", c.cycle_stop_taken}};
    }
    j["cycle_check"] = nlohmann::json::array();
    // time_ratio is the plain quotient, 1.053 where the table prints +5.3%.
    for (const CycleCheckCost& c : r.cycle_check)
        j["cycle_check"].push_back({{"isa", simd::isa_name(c.isa)},
                                    {"scene", escaping().name},
                                    {"without_ips", c.without_ips},
                                    {"with_ips", c.with_ips},
                                    {"time_ratio", ratio(c.without_ips, c.with_ips)}});
    j["deep_pictures"] = nlohmann::json::array();
    for (const DeepPictureResult& p : r.deep_pictures) {
        nlohmann::json d = picture_json(p);
        // update() merges these keys into the object from picture_json and would overwrite a key
        // of the same name. reference_share stays a fraction here, 0.25 for the table's 25.0%.
        d.update({{"png_seconds", p.png_seconds},
                  {"reference_seconds", p.reference_seconds},
                  {"reference_share", ratio(p.reference_seconds, p.png_seconds)},
                  {"precision_bits", p.precision_bits},
                  {"reference_bytes", p.reference_bytes},
                  {"steps_per_second", ratio(p.steps, p.png_seconds)}});
        j["deep_pictures"].push_back(d);
    }
    j["pictures"] = nlohmann::json::array();
    for (const PictureResult& p : r.pictures) {
        nlohmann::json d = picture_json(p);
        d["one_thread"] = {{"png_seconds", p.png_seconds_one_thread},
                           {"iterate_seconds", p.iterate_seconds_one_thread},
                           {"steps_per_second", ratio(p.steps, p.iterate_seconds_one_thread)},
                           {"png_over_iterate", ratio(p.png_seconds_one_thread, p.iterate_seconds_one_thread)}};
        // Holds the figures for the picture's own thread count, which may itself be 1.
        // ppm_over_iterate appears only here; the table leaves it out.
        d["all_threads"] = {{"png_seconds", p.png_seconds},
                            {"ppm_seconds", p.ppm_seconds},
                            {"iterate_seconds", p.iterate_seconds},
                            {"steps_per_second", ratio(p.steps, p.iterate_seconds)},
                            {"png_over_iterate", ratio(p.png_seconds, p.iterate_seconds)},
                            {"ppm_over_iterate", ratio(p.ppm_seconds, p.iterate_seconds)},
                            {"png_over_ppm", ratio(p.png_seconds, p.ppm_seconds)}};
        j["pictures"].push_back(d);
    }
    // Indents by two spaces. dump() throws on a string that is not valid UTF-8, so names and
    // settings must be.
    return j.dump(2) + "\n";
}

}  // namespace tavrin::bench
