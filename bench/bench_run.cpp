/*
 * Runs the chosen measurements one after another and gathers them into a BenchResult for the
 * report. run_bench first makes the scratch directory if a picture is chosen, then measures
 * scenes, thread scaling, the cycle check, ordinary pictures and deep pictures, calling the
 * progress function between them. The timing itself is done by measure, iterate_tiles and
 * picture_seconds; the code here picks sizes, instruction sets and thread counts and decides which
 * figures to keep. The directory lives in run_bench and is removed when that returns or throws, so
 * no result may refer to a file in it.
 */
#include "bench_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "deep/deep_tiles.h"
#include "measure.h"
#include "render/progress_bar.h"
#include "render/tile_renderer.h"
#include "settings/settings_source.h"
#include "kernels/simd/dispatch.h"

namespace tavrin::bench {

namespace {

// Names must match exactly. A name in the list that fits nothing raises no error; it just selects
// nothing.
bool chosen(const BenchOptions& o, std::string_view name) {
    return o.only.empty() || std::find(o.only.begin(), o.only.end(), name) != o.only.end();
}

// A private directory for the pictures' files, removed with them.
class ScratchDirectory {
public:
    explicit ScratchDirectory(std::string parent) {
        // An explicit directory wins, then TMPDIR, then /tmp. A TMPDIR that is set but empty
        // counts as unset, since it would otherwise put the directory at the root.
        if (parent.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        }
        // mkdtemp replaces the six X's in place with a unique ending, so it needs a writable
        // buffer and the name must end in them.
        std::string name = parent + "/tavrin-bench.XXXXXX";
        if (mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a directory for the benchmark's pictures in '" + parent +
                                     "': " + std::error_code(errno, std::generic_category()).message() +
                                     " (set TMPDIR to a writable directory)");
        // Reached only once the directory exists. If the constructor throws instead, the
        // destructor does not run and nothing is removed.
        path_ = name;
    }
    ~ScratchDirectory() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the other object still used it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string flags_text(const Picture& p) {
    std::string text;
    // Only the first flag goes without a leading space: the pairs a=1 and b=2 give "--a 1 --b 2".
    for (const host::SettingText& v : p.settings) text += (text.empty() ? "--" : " --") + v.key + " " + v.value;
    return text;
}

// What both kinds of picture result say of the picture itself, before
// their own times.
template <class Result>
void describe_picture(Result& r, const Picture& p, const host::RenderSettings& s, const BenchOptions& o) {
    // Sizes and iterations come from the resolved settings, while the flags text holds just what
    // the picture itself lists.
    r.name = std::string(p.name);
    r.settings = flags_text(p);
    r.width = s.width;
    r.height = s.height;
    r.iterations = s.iterations;
    r.threads = o.threads;
}

PictureResult run_picture(const Picture& p, const BenchOptions& o, const ScratchDirectory& dir) {
    const host::RenderSettings s = host::resolve_settings(host::SettingsSource{"bench", p.settings});
    PictureResult r;
    describe_picture(r, p, s, o);
    const std::string png = dir.file("picture.png"), ppm = dir.file("picture.ppm");
    // The steps are taken from this run alone; the run on all threads below iterates the same
    // tiles and adds only its time.
    const Rate one = iterate_tiles(s, 1, o.min_seconds);
    r.steps = one.steps;
    r.iterate_seconds_one_thread = one.seconds;
    // picture_seconds is handed the picture and not the settings resolved above, so the way from
    // settings to file is its own to go. Both PNG runs write to the same path.
    r.png_seconds_one_thread = picture_seconds(p, host::ImageFormat::Png, 1, o.min_seconds, png);
    r.iterate_seconds = iterate_tiles(s, o.threads, o.min_seconds).seconds;
    r.png_seconds = picture_seconds(p, host::ImageFormat::Png, o.threads, o.min_seconds, png);
    r.ppm_seconds = picture_seconds(p, host::ImageFormat::Ppm, o.threads, o.min_seconds, ppm);
    return r;
}

DeepPictureResult run_deep_picture(const Picture& p, const BenchOptions& o, const ScratchDirectory& dir) {
    const host::RenderSettings s = host::resolve_settings(host::SettingsSource{"bench", p.settings});
    DeepPictureResult r;
    describe_picture(r, p, s, o);
    r.png_seconds = picture_seconds(p, host::ImageFormat::Png, o.threads, o.min_seconds, dir.file("deep.png"));
    // The reference alone, made as the renderer makes it; and the counts'
    // sum from one render of the tiles.
    const auto engine = host::deep_block_engine(s);
    // These figures come from an engine made here, apart from the timed picture above, so the
    // share the report prints compares two separate runs.
    const deep::ReferenceStats stats = host::reference_stats(*engine);
    r.reference_seconds = stats.seconds;
    r.precision_bits = stats.precision_bits;
    r.reference_bytes = stats.bytes;
    host::TileRenderer tiles(s, o.threads);
    host::ProgressBar progress(0, false);
    // One strip of tiles at three bytes a pixel, used again for each strip. A picture 1920 wide
    // and 1080 high with tiles of 256 needs 1920 * 3 * 256 = 1474560 bytes. The casts come first
    // so that the product is not formed in int.
    std::vector<unsigned char> rgb(static_cast<size_t>(s.width) * 3 * static_cast<size_t>(std::min(s.height, s.tile)));
    // The last strip may be short: with 1080 rows and tiles of 256 the strips start at 0, 256,
    // 512, 768 and 1024, and the last has 56 rows. The pixels are not kept; this untimed pass is
    // there for the sum read after it.
    for (int64_t row = 0; row < s.height; row += s.tile)
        tiles.render_rows(row, static_cast<int>(std::min<int64_t>(s.tile, s.height - row)), rgb.data(), progress);
    r.steps = tiles.iteration_sum();
    return r;
}

}  // namespace

std::string cpu_model() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);) {
        // rfind with position 0 tests only the start of the line. The first matching line decides,
        // so on a machine with several processors the first one names them all. A file that cannot
        // be opened yields no lines and ends in "unknown".
        if (line.rfind("model name", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
    return "unknown";
}

BenchResult run_bench(const BenchOptions& o, void (*progress)(const std::string&)) {
    BenchResult r;
    r.cpu = cpu_model();
    // Made first, so that a place where no file can be written is found
    // before any time is spent.
    std::optional<ScratchDirectory> dir;
    // These two loops must ask the same question as the picture loops further down, which use *dir
    // unchecked. When only scenes or the scaling are chosen, no directory is made.
    for (const Picture& p : pictures())
        if (chosen(o, p.name) && !dir) dir.emplace(o.directory);
    for (const Picture& p : deep_pictures())
        if (chosen(o, p.name) && !dir) dir.emplace(o.directory);
    const simd::Isa best = simd::active_isa();
    for (const Scene& s : scenes()) {
        if (!chosen(o, s.name)) continue;
        SceneResult sr;
        sr.name = std::string(s.name);
        sr.scalar_ips = measure(s, kSceneSize, simd::Isa::Scalar, 1, o.min_seconds).ips();
        for (simd::Isa isa : simd::kAllIsas) {
            // Scalar code was measured just above, and running a set the CPU lacks would stop the
            // program on an illegal instruction.
            if (isa == simd::Isa::Scalar || !simd::isa_available(isa)) continue;
            sr.lanes.push_back({isa, measure(s, kSceneSize, isa, 1, o.min_seconds).ips()});
        }
        sr.best = best;
        // Covers the case where the best set is Scalar, which has no entry among the lanes; the
        // speed-up then reads 1.0x.
        sr.simd_ips = sr.scalar_ips;
        for (const IsaRate& l : sr.lanes)
            if (l.isa == best) sr.simd_ips = l.ips;
        sr.threads = o.threads;
        sr.threads_ips = measure(s, kSceneSize, best, o.threads, o.min_seconds).ips();
        if (progress) progress(sr.name);
        r.scenes.push_back(sr);
    }
    if (chosen(o, kScalingName)) {
        const Scene& w = whole_set();
        // The braces fill the members in their declared order and are evaluated left to right, so
        // one thread is measured before all threads. The three cycle_stop members keep their zeros
        // until set below.
        ScalingResult& c = r.scaling.emplace(ScalingResult{std::string(w.name), o.scaling_size,
                                                           measure(w, o.scaling_size, best, 1, o.min_seconds).ips(),
                                                           measure(w, o.scaling_size, best, o.threads, o.min_seconds).ips(),
                                                           o.threads});
        // The final true turns on the stopping of exact cycles. The whole Rate is kept because the
        // share needs its steps and taken as well as its speed: 25 taken of 100 gives 0.25.
        const Rate stopped = measure(w, o.scaling_size, best, 1, o.min_seconds, true);
        c.cycle_stop_one_thread_ips = stopped.ips();
        c.cycle_stop_threads_ips = measure(w, o.scaling_size, best, o.threads, o.min_seconds, true).ips();
        c.cycle_stop_taken = stopped.steps > 0.0 ? stopped.taken / stopped.steps : 0.0;
        if (progress) progress(std::string(kScalingName));
    }
    for (simd::Isa isa : simd::kAllIsas) {
        // Unlike the lanes of a scene, this includes Scalar.
        if (!chosen(o, kCycleCheckName) || !simd::isa_available(isa)) continue;
        // Alternated, so that a slower minute of the machine falls on both.
        CycleCheckCost c{isa};
        // Of the two passes the faster counts for each side, so one disturbed pass does not spoil
        // the comparison: 900 and then 1000 keeps 1000.
        for (int pass = 0; pass < 2; ++pass) {
            c.without_ips = std::max(c.without_ips, measure(escaping(), kSceneSize, isa, 1, o.min_seconds).ips());
            c.with_ips = std::max(c.with_ips, measure(escaping(), kSceneSize, isa, 1, o.min_seconds, true).ips());
        }
        r.cycle_check.push_back(c);
    }
    if (!r.cycle_check.empty() && progress) progress("cycle check");
    for (const Picture& p : pictures()) {
        if (!chosen(o, p.name)) continue;
        r.pictures.push_back(run_picture(p, o, *dir));
        if (progress) progress(r.pictures.back().name);
    }
    for (const Picture& p : deep_pictures()) {
        if (!chosen(o, p.name)) continue;
        r.deep_pictures.push_back(run_deep_picture(p, o, *dir));
        if (progress) progress(r.deep_pictures.back().name);
    }
    return r;
}

}  // namespace tavrin::bench
