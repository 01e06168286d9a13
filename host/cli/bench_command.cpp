// `tavrin bench`: the speed of every kernel on fixed scenes, on the plain
// path, on each instruction set the CPU has, and on all threads.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_run.h"
#include "cli/commands.h"
#include "cli/standard_output.h"
#include "render/usable_cpus.h"
#include "settings/render_limits.h"
#include "settings/settings_source.h"
#include "settings/usage_error.h"
#include "settings/value_parsing.h"
#include "settings/value_text.h"
#include "scenes.h"

namespace tavrin::host {

namespace {

// Measures the bench and prints its report. The flags are bound to one shared BenchFlags, which
// CLI11 fills while it parses; the callback then passes a copy to run. There check turns the typed
// texts into BenchOptions and refuses wrong values before any measurement starts. The measured
// result becomes one text, a table or JSON, which goes to standard output in a single write, while
// progress goes to standard error.
struct BenchFlags {
    bool json = false;
    bench::BenchOptions options;
    std::string seconds, threads;  // as typed
    CLI::Option* seconds_flag = nullptr;
    CLI::Option* threads_flag = nullptr;
};

std::vector<std::string> scene_names();

// The flags that CLI11 takes as text, read as every value is.
void check(BenchFlags& f) {
    // The text is parsed only when the flag was typed; without it f.threads is empty and the count
    // comes from usable_cpus.
    f.options.threads =
        f.threads_flag->count() == 0 ? usable_cpus() : parse_threads(Given{"threads", f.threads, kCommandLine, "--threads"});
    if (f.seconds_flag->count() > 0) {
        const Given g{"seconds", f.seconds, kCommandLine, "--seconds"};
        // Two steps: the text must first be a positive number, then lie within the limits, both
        // ends included. So 0.005 and 61 are refused, 0.01 and 60 are taken.
        f.options.min_seconds = parse_positive(g);
        if (f.options.min_seconds < 0.01 || f.options.min_seconds > 60.0) refuse(g, "is out of range", "0.01 to 60");
    }
    const std::vector<std::string> names = scene_names();
    for (const std::string& scene : f.options.only)
        if (std::find(names.begin(), names.end(), scene) == names.end()) {
            std::string all;
            // Each name is kept between a blank and a comma, so one that is part of another is
            // still listed, and one that occurs in several lists is named once. Names a, ab, a
            // give " a, ab,".
            for (const std::string& n : names)
                if (all.find(" " + n + ",") == std::string::npos) all += " " + n + ",";
            // Cuts the leading blank and the last comma: " a, ab," becomes "a, ab". The list holds
            // at least the two fixed names, so the length cannot fall below 2.
            refuse(Given{"scene", scene, kCommandLine, "--scene"}, "is not a scene or picture of the bench",
                   all.substr(1, all.size() - 2));
        }
}

void print_progress(const std::string& scene) { std::fprintf(stderr, "  %s done\n", scene.c_str()); }

// Takes its own copy, so check can write into the options without touching the shared flags.
void run(BenchFlags f) {
    check(f);
    const bench::BenchResult r = bench::run_bench(f.options, f.json ? nullptr : print_progress);
    const std::string text = f.json ? bench::report_json(r) : bench::report_table(r);
    write_stdout(text);
}

// The names that --scene accepts. A scene or picture left out here is refused by check before
// run_bench sees it.
std::vector<std::string> scene_names() {
    std::vector<std::string> names;
    for (const bench::Scene& s : bench::scenes()) names.emplace_back(s.name);
    for (const bench::Picture& p : bench::pictures()) names.emplace_back(p.name);
    for (const bench::Picture& p : bench::deep_pictures()) names.emplace_back(p.name);
    names.emplace_back(bench::kScalingName);
    names.emplace_back(bench::kCycleCheckName);
    return names;
}

}  // namespace

void add_bench_command(CLI::App& app) {
    auto f = std::make_shared<BenchFlags>();
    CLI::App* cmd = app.add_subcommand("bench", "Measure pixel-iterations per second of every kernel, and whole pictures to file");
    cmd->footer("Scenes are " + std::to_string(bench::kSceneSize) + "x" + std::to_string(bench::kSceneSize) +
                " pixels with " + std::to_string(bench::kSceneMaxIter) +
                " iterations; the thread scaling (scaling) renders the whole set at 4096x4096, and the cycle check (cycle-check) is timed with "
                "and without on a Julia set where every orbit escapes; --scene leaves out what it does not name. Pictures are timed from settings to file "
                "(PNG on one thread and all, PPM on all, each pass a new file) beside their tiles' iterating alone; their files go to a "
                "temporary directory in TMPDIR (default /tmp), removed afterwards. Deep pictures (deep-1e30 to deep-1e1000) are timed from "
                "settings to a PNG file on all threads beside their reference orbit's share.");
    cmd->add_flag("--json", f->json, "Print the results as JSON");
    f->threads_flag = cmd->add_option("--threads", f->threads,
                                      "Threads for the all-threads figures (" + range_text(kThreads) +
                                          ", default: every CPU this process may use)")
                          ->type_name("N");
    // Bound to a vector, which is what lets may_repeat exempt this flag from the once-only rule.
    cmd->add_option("--scene", f->options.only,
                    "Only these scenes and pictures, and the figures named scaling and cycle-check (repeatable)")
        ->type_name("NAME");
    // The limits in this help text are also written out in check; change them together.
    f->seconds_flag = cmd->add_option("--seconds", f->seconds, "Least time per measurement (0.01 to 60, default 0.3)")
                          ->type_name("S");
    // The captured pointer keeps the flags alive until parsing, long after this function has
    // returned.
    cmd->callback([f] { run(*f); });
}

}  // namespace tavrin::host
