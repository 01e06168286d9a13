// `tavrin animate`: a zoom from one view to another as numbered PNG frames,
// and optionally a video of them. The views go through the settings
// language like every other host's; under mpirun the frames are shared
// among the ranks.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "animate/animation.h"
#include "animate/video.h"
#include "cli/commands.h"
#include "cli/standard_output.h"
#include "cluster/cluster.h"
#include "image/output_file.h"
#include "render/progress_bar.h"
#include "render/render_job.h"
#include "settings/render_limits.h"
#include "settings/settings_source.h"
#include "settings/usage_error.h"
#include "settings/value_parsing.h"
#include "settings/value_text.h"

namespace tavrin::host {

namespace {

// The settings a flag of animate may set for every frame.
const char* const kPictureKeys[] = {"size", "iterations", "period", "shift-even", "shift-odd", "tile",
                                    "supersample", "colouring", "palette"};
// Caps --frames and the rounded product of --seconds and --fps alike.
constexpr int kMaxFrames = 100000;

// What the command line gave, mostly as the text typed: plan_animation and threads_of parse it
// later, so that a refusal can quote the text and name its flag. `command` is not owned;
// add_animate_command sets it, and `given` cannot work before that.
struct AnimateFlags {
    std::string from_view, to_view, output = "frames", video, threads;
    std::map<std::string, std::string> picture;  // by key, as typed
    std::string frames, seconds, fps = "30";     // as typed
    std::string last_iterations;
    bool ease = false, quiet = false, force = false;
    CLI::App* command = nullptr;

    // Tells a typed flag from a default, which the strings alone cannot: `fps` holds "30" either
    // way. The name must be one registered in add_animate_command, as get_option throws on an
    // unknown one.
    bool given(const std::string& name) const { return command->get_option(name)->count() > 0; }
};

// A view as --from-view or --to-view takes it: render's flags in one
// argument ("--center -0.75,0.1 --zoom 40"), or a file: a PNG written by
// tavrin (its settings chunk) or a params file.
std::vector<SettingText> view_values(const std::string& flag, const std::string& text) {
    if (text.empty()) throw UsageError(flag + ": empty; give a PNG, a params file or flags such as '--zoom 40'");
    // The first character alone decides between flags and a file, so a file whose name starts with
    // a dash has to be given as ./-name.
    if (text[0] == '-') {
        std::vector<std::string> words;
        // Words are split at blanks with no quoting, so a value inside a view argument cannot
        // contain a blank.
        for (size_t at = 0; at < text.size();) {
            const size_t start = text.find_first_not_of(" \t\n", at);
            if (start == std::string::npos) break;
            const size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
            words.push_back(text.substr(start, end - start));
            at = end;
        }
        std::vector<SettingText> values;
        const std::vector<std::string>& keys = setting_keys();
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            // Both spellings are taken: in "--zoom=40" the = is at 6, so the key is the 4
            // characters from 2 on, "zoom", and the value is "40". Requiring eq > 2 refuses
            // "--=40", which has no key.
            const size_t eq = word.find('=');
            const bool named = word.rfind("--", 0) == 0 && (eq == std::string::npos || eq > 2);
            const std::string key = named ? word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2) : "";
            if (!named || std::find(keys.begin(), keys.end(), key) == keys.end())
                throw UsageError(flag + ": '" + excerpt(word) + "' is not a setting of tavrin render (" +
                                 "give them as in 'tavrin render', e.g. '--center -0.75,0.1 --zoom 40')");
            if (eq != std::string::npos) {
                values.push_back(SettingText{key, word.substr(eq + 1)});
            } else if (i + 1 < words.size()) {
                // The next word is taken as the value without a look at its first character, so
                // that "--center -0.75,0.1" works although the value starts with a dash.
                values.push_back(SettingText{key, words[++i]});
            } else {
                throw UsageError(flag + ": '--" + key + "' needs a value");
            }
        }
        return values;
    }
    std::ifstream in(text, std::ios::binary);
    if (!in) throw UsageError(flag + ": cannot read '" + excerpt(text) + "': " + std::strerror(errno));
    char signature[8] = {};
    in.read(signature, sizeof signature);
    // A file shorter than 8 bytes cannot match, and whatever lacks the PNG signature is taken for
    // a params file. The contents are not judged here; that is left to resolve_settings.
    const bool png = in.gcount() == 8 && std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) == 0;
    return {SettingText{png ? "from" : "params", text}};
}

// Sets key to value, replacing the same key's value.
void set_value(std::vector<SettingText>& values, const std::string& key, const std::string& value) {
    // Replacing in place keeps the entry's position and avoids a second entry for the same key
    // when a flag of animate overrides a setting typed in --from-view.
    for (SettingText& t : values)
        if (t.key == key) {
            t.value = value;
            return;
        }
    values.push_back(SettingText{key, value});
}

// Wraps a flag's text with its origin, so that the parsers and `refuse` can name the flag as the
// user typed it.
Given flag_value(const char* key, const std::string& value) {
    return Given{key, value, kCommandLine, std::string("--") + key};
}

// A finite number from lo to hi.
double parse_between(const Given& g, double lo, double hi, const std::string& range) {
    // Both ends of the range are allowed by the test below. For --seconds, where lo is 0, keeping
    // out 0 itself is left to parse_positive.
    const double value = parse_positive(g);
    if (value < lo || value > hi) refuse(g, "is out of range", range);
    return value;
}

// The number of frames: --frames N, or --seconds S at F frames per second.
int frame_count(const AnimateFlags& f, double fps) {
    const std::string range = "2 to " + std::to_string(kMaxFrames);
    // Equal answers mean both flags or neither, and both cases are refused. The parser already
    // excludes the pair, so this mainly catches the case of neither.
    if (f.given("--frames") == f.given("--seconds"))
        throw UsageError("animate: give --frames N, or --seconds S (at --fps F, default 30), not both");
    if (f.given("--frames")) {
        const Given g = flag_value("frames", f.frames);
        const int n = parse_whole(g);
        if (n < 2 || n > kMaxFrames) refuse(g, "is out of range", range);
        return n;
    }
    const double seconds = parse_between(flag_value("seconds", f.seconds), 0.0, 1e6, "above 0, up to 1000000");
    // 2.5 seconds at 30 frames per second make 75 frames; 0.01 seconds make 0.3, which rounds to 0
    // and is refused.
    const double count = std::round(seconds * fps);
    // The test is made on the double, before the cast to int: 1000000 seconds at 1000 frames per
    // second would be 1e9 frames. Written as a negation, it would refuse a NaN too.
    if (!(count >= 2 && count <= kMaxFrames))
        throw UsageError("--seconds x --fps: " + excerpt(f.seconds) + " x " + excerpt(f.fps) + " is " +
                         std::to_string(static_cast<long long>(count)) + " frames, out of range; allowed: " + range);
    return static_cast<int>(count);
}

// Exact comparison without a tolerance: two views that differ in the last bit of one bound still
// count as a zoom.
bool same_view(const View& a, const View& b) {
    return a.x_min == b.x_min && a.y_min == b.y_min && a.x_max == b.x_max && a.y_max == b.y_max;
}

// The frames, and the video's frames per second in `fps`.
Animation plan_animation(const AnimateFlags& f, double& fps) {
    if (f.output == "-")
        throw UsageError("-o: '-' is no folder; animate writes its frames as files into a folder, so give the "
                         "folder's name, e.g. -o frames (--video - sends the video to standard output)");
    if (f.output.empty()) throw UsageError("-o: the folder's name is empty; give one, e.g. -o frames");
    Animation a;
    std::vector<SettingText> first;
    if (f.given("--from-view")) {
        first = view_values("--from-view", f.from_view);
        // Resolved once on its own and the result dropped: a fault in the view is then reported
        // under --from-view, before the flags of animate are mixed in and everything is resolved
        // as the command line.
        resolve_settings(SettingsSource{"--from-view", first});  // its own faults, named as its own
    }
    for (const char* key : kPictureKeys)
        if (f.given(std::string("--") + key)) set_value(first, key, f.picture.at(key));
    // Without --from-view the list holds only the flags given, possibly none, and the rest comes
    // from the defaults.
    a.first = resolve_settings(SettingsSource{kCommandLine, first});
    const std::string size = size_text(a.first.width, a.first.height);

    std::vector<SettingText> last = view_values("--to-view", f.to_view);
    // view_values returns a file as a single "from" or "params" entry, which is how it is told
    // from a list of flags here.
    const bool file = last.size() == 1 && (last[0].key == "from" || last[0].key == "params");
    if (file) {
        // Only its view counts, fitted to the frames' size.
        last.push_back(SettingText{"size", size});
    } else {
        for (const SettingText& t : last)
            if (!is_view_key(t.key))
                throw UsageError("--to-view: only the view changes along an animation (--center, --zoom, "
                                 "--view-width or --bounds); give --" + t.key +
                                 " in --from-view or as a flag of animate");
        // The last view takes over the first one's settings but none of its view entries. With
        // "--center C --zoom 40 --palette P" first and "--zoom 2000" last, the merged list is
        // palette P and zoom 2000; the typed centre is not carried over.
        std::vector<SettingText> merged;
        for (const SettingText& t : first)
            if (!is_view_key(t.key)) merged.push_back(t);
        merged.insert(merged.end(), last.begin(), last.end());
        last = merged;
    }
    const RenderSettings end = resolve_settings(SettingsSource{"--to-view", last});
    a.last_view = end.view;
    // One deep end makes the whole animation deep, so that both ends are compared and interpolated
    // as decimal text. The range for --last-iterations below depends on this, so it has to be
    // settled first.
    a.deep = a.first.deep || end.deep;
    if (f.given("--last-iterations")) {
        const Given g = flag_value("last-iterations", f.last_iterations);
        a.last_iterations = parse_whole(g);
        const IntRange range = a.deep ? kDeepIterations : kIterations;
        if (a.last_iterations < range.lo || a.last_iterations > range.hi)
            refuse(g, "is out of range", range_text(range));
    }
    if (a.deep) {
        // The last frame: the first one's settings on the last view's
        // numbers, digit for digit.
        a.base = settings_but_the_view(a.first);
        std::vector<SettingText> view = a.base;
        // The last argument ties the period to the bound: where the first frame has them equal,
        // they stay equal at the last frame.
        if (a.last_iterations > 0) set_iterations(view, a.last_iterations, a.first.period == a.first.iterations);
        // The loop relies on render_arguments listing a flag and then its value, in pairs;
        // substr(2) takes off the leading dashes, so "--center" is looked up as "center". Entries
        // that do not belong to the view are passed over, since the base already has the first
        // frame's.
        const std::vector<std::string> args = render_arguments(end);
        for (size_t i = 0; i + 1 < args.size(); i += 2)
            if (is_view_key(args[i].substr(2))) view.push_back(SettingText{args[i].substr(2), args[i + 1]});
        a.last = resolve_settings(SettingsSource{"--to-view", view});
        // Set for deep animations only; a shallow one is described by a.first.view and
        // a.last_view.
        a.first_frame = decimal_frame(a.first);
        a.last_frame = decimal_frame(a.last);
    }
    if (a.deep ? same_frame(a.first_frame, a.last_frame) : same_view(a.first.view, a.last_view))
        throw UsageError(std::string("--to-view: the same view as the first one (") +
                         (f.given("--from-view") ? "--from-view" : "the family's default view") +
                         "), so every frame would be the same picture; give another view, or render the one "
                         "picture with tavrin render");

    // Parsed before the frame count, which needs it to turn --seconds into frames.
    fps = parse_between(flag_value("fps", f.fps), 0.01, 1000.0, "0.01 to 1000");
    a.frames = frame_count(f, fps);
    // The fields of the plan are filled before the loop below, which hands `a` to frame_settings
    // and drops the results. It covers only the frames between, 1 to 8 of 10, because both ends
    // were resolved above.
    a.ease = f.ease;
    // Each frame between resolves as tavrin render would: its faults (a
    // bound the module does not take on a shallow frame) before any work.
    if (a.deep)
        for (int i = 1; i + 1 < a.frames; ++i) frame_settings(a, i);
    a.folder = f.output;
    if (f.given("--video")) {
        check_video_name(f.video, a.folder);
        // yuv420p stores one colour sample for each block of 2x2 pixels, so a size such as 641x480
        // does not divide evenly.
        if (a.first.width % 2 != 0 || a.first.height % 2 != 0)
            throw UsageError("--video: H.264 in yuv420p needs an even width and height, and the frames are " + size +
                             "; give --size with even sides");
    }
    return a;
}

// The default comes from the cluster layer rather than from the machine's CPU count, since several
// ranks may run on one machine.
int threads_of(const AnimateFlags& f) {
    if (!f.given("--threads")) return cluster::default_threads();
    return parse_threads(Given{"threads", f.threads, kCommandLine, "--threads"});
}

// Makes the folder; true when it did not stand there before.
bool make_folder(const std::string& folder) {
    std::error_code error;
    // create_directories also makes missing parents, and returns false without an error when the
    // folder already exists. `run` uses the result to decide whether the folder is its own to
    // remove.
    const bool made = std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder))
        throw std::runtime_error("-o: cannot make the folder " + quoted_name(folder) +
                                 (error ? ": " + error.message() : ": a file of that name is in the way"));
    return made;
}

// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not take it in this place on a definition.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
    // Longer text is cut at 511 characters, so callers shorten folder names with `excerpt` first.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// "frame-0011.png, frame-0012.png and 8 more".
std::string some_names(const std::vector<std::string>& names) {
    constexpr size_t kNamed = 4;
    std::string text;
    // Three names read "a, b and c"; six read "a, b, c, d and 2 more". The " and " before a last
    // name appears only when no count follows.
    for (size_t i = 0; i < names.size() && i < kNamed; ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
    return text;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
}

// Says which frames of an earlier run are rendered anew, and why.
void tell_replaced(const Animation& a, const EarlierFrames& earlier) {
    const std::string folder = excerpt(a.folder, 200);
    // An empty `differing` list passes all_of and so gets the wording for other views, which
    // avoids printing an empty pair of brackets.
    if (earlier.other_settings > 0) {
        // A deep view is kept as a centre and width, or as bounds.
        const bool views_only = std::all_of(earlier.differing.begin(), earlier.differing.end(), [](const std::string& k) {
            return k == "--bounds" || k == "--center" || k == "--view-width";
        });
        const std::string why = views_only ? "other views along the zoom (other views, --frames or --ease)"
                                           : "other settings (" + joined(earlier.differing) + ")";
        std::fprintf(stderr, "%s: %d frame%s from before %s of %s and %s rendered anew\n", folder.c_str(),
                     earlier.other_settings, earlier.other_settings == 1 ? "" : "s",
                     earlier.other_settings == 1 ? "is" : "are", why.c_str(),
                     earlier.other_settings == 1 ? "is" : "are");
    }
    if (earlier.unreadable > 0)
        std::fprintf(stderr, "%s: %d file%s at frames' names carr%s no settings of tavrin (damaged, or not a frame) "
                             "and %s rendered anew\n",
                     folder.c_str(), earlier.unreadable, earlier.unreadable == 1 ? "" : "s",
                     earlier.unreadable == 1 ? "ies" : "y", earlier.unreadable == 1 ? "is" : "are");
}

// Removes the frames of an earlier run that this one has no place for.
void remove_strays(const Animation& a, const std::vector<std::string>& strays, bool quiet) {
    std::vector<std::string> removed;
    for (const std::string& name : strays) {
        std::error_code error;
        // A file that is already gone makes `remove` return false without an error; it is then
        // neither listed nor treated as a failure.
        if (std::filesystem::remove(a.folder + "/" + name, error)) removed.push_back(name);
        else if (error)
            throw std::runtime_error("-o: cannot remove " + quoted_name(a.folder + "/" + name) +
                                     ", a frame of an earlier run that this one has no place for: " + error.message());
    }
    if (!quiet && !removed.empty())
        std::fprintf(stderr, "%s: removed %zu frame%s of an earlier run that %s no place among these %d: %s\n",
                     excerpt(a.folder, 200).c_str(), removed.size(), removed.size() == 1 ? "" : "s",
                     removed.size() == 1 ? "has" : "have", a.frames, some_names(removed).c_str());
}

// Handed through share_work as a plain int, from the callback that handles a frame to the one that
// counts it.
enum FrameOutcome { kRendered = 0, kKept = 1 };

// Carries out the command: plan, claim the outputs, render or keep the frames, tidy up, encode.
// Work that touches the folder as a whole or prints a summary is done by the reporting rank alone;
// the plan and the frames involve the others too.
void run(const AnimateFlags& f) {
    Animation a;
    double fps = 30.0;
    int threads = 1;
    std::string ffmpeg;
    // The plan is made on each rank rather than sent around, as the frame callback below needs `a`
    // and `threads` wherever it runs. ffmpeg is looked up here too, so that a missing program ends
    // the run before hours of rendering.
    cluster::check_together([&] {
        a = plan_animation(f, fps);
        threads = threads_of(f);
        if (f.given("--video")) ffmpeg = find_ffmpeg();
    });
    // Rank 0 makes the folder and opens the video before any frame, so a
    // place that cannot be written is found first.
    std::unique_ptr<OutputFile> video;
    EarlierFrames earlier;
    cluster::check_together([&] {
        if (!cluster::reports()) return;
        const bool made = make_folder(a.folder);
        try {
            if (f.given("--video")) video = std::make_unique<OutputFile>(f.video, f.force);
        } catch (...) {
            // Only a folder made by this run is taken away again, and it is still empty at this
            // point. Parents that were made along with it stay.
            if (made) std::filesystem::remove(a.folder);
            throw;
        }
        // Has to look before rendering starts, because the frames it counts as replaced are
        // overwritten then.
        earlier = earlier_frames(a);
    });
    if (cluster::reports() && !f.quiet) tell_replaced(a, earlier);
    // What this run prints goes to stderr where stdout carries the video.
    std::FILE* const said = video && video->shares_stdout() ? stderr : stdout;

    const auto start = std::chrono::steady_clock::now();
    ProgressBar progress(a.frames, cluster::reports() && !f.quiet && stderr_is_terminal());
    int kept = 0;
    cluster::share_work(
        a.frames,
        [&](int64_t i) {
            const RenderSettings s = frame_settings(a, static_cast<int>(i));
            const std::string path = frame_path(a, static_cast<int>(i));
            // This is what makes a rerun cheap and an interrupted run resumable: a file counts
            // only if it is complete and carries the very settings this frame would be rendered
            // with.
            if (frame_is_complete(path, s)) return static_cast<int>(kKept);
            RunOptions o;
            o.output = path;
            o.threads = threads;
            // One progress bar stands for the whole run, so the single renders are told to be
            // quiet.
            o.quiet = true;
            o.force = f.force;
            run_render(s, o);
            return static_cast<int>(kRendered);
        },
        [&](int64_t, int outcome) {
            // The comparison adds 1 for a kept frame and 0 for a rendered one; the bar moves on
            // for both.
            kept += outcome == kKept;
            progress.add(1);
        });
    progress.finish();
    // Strays, summary and video belong to one rank; the others are done once the frames are shared
    // out and finished.
    if (!cluster::reports()) return;
    // Removed only after the frames were worked through, so a run that fails while rendering
    // leaves the earlier files in place.
    remove_strays(a, earlier.strays, f.quiet);
    // Taken before encoding, so the printed time covers the frames and not the video.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string folder = excerpt(a.folder, 200);
    const auto say = [&](const std::string& text) {
        if (said == stdout) write_stdout(text);
        else std::fputs(text.c_str(), stderr);
    };
    if (!f.quiet)
        say(printed("%s: %d frames of %dx%d (%d rendered, %d kept from before), %.2f s\n", folder.c_str(), a.frames,
                    a.first.width, a.first.height, a.frames - kept, kept, seconds));
    if (!video) return;
    // Lists the frames by number, which is the order the video plays them in, kept ones included.
    // This rank opens them by path whichever rank rendered them, so under mpirun the folder has to
    // be one that it can see.
    std::vector<std::string> paths;
    for (int i = 0; i < a.frames; ++i) paths.push_back(frame_path(a, i));
    // Returns only once the video is committed and throws otherwise, so the line below is never
    // printed for a failed video.
    encode_video(ffmpeg, paths, fps, *video);
    if (!f.quiet) say(printed("%s: %d frames at %g frames per second\n", video->label().c_str(), a.frames, fps));
}

}  // namespace

void add_animate_command(CLI::App& app) {
    // Shared ownership keeps the flags alive after this function returns: the options below hold
    // references into them, and the callback's copy of the pointer lasts as long as the command.
    auto f = std::make_shared<AnimateFlags>();
    CLI::App* cmd = app.add_subcommand("animate", "Render a zoom from one view to another as PNG frames (and a video)");
    f->command = cmd;
    cmd->footer(
        "A VIEW is a PNG written by tavrin, a params file, or render's flags in one argument, e.g. "
        "--to-view '--center -0.7453,0.1127 --zoom 2000'. Every setting but the view comes from --from-view "
        "(default: the family's defaults) and the flags here; --to-view gives only the view.\n"
        "Frame i of N is at t = i/(N-1) (eased: u = t*t*(3-2t)); each side w of the view goes geometrically, "
        "w0*(w1/w0)^u, and the centre c0 + (c1-c0)*((w1/w0)^u - 1)/(w1/w0 - 1): a steady zoom into the one point "
        "that keeps its place on the screen. A view past double precision (down to the deep engine's deepest zoom) is "
        "kept digit for digit and the path worked out in MPFR; each frame then renders on the engine tavrin render "
        "would choose for its view. With --last-iterations L, frame i's bound is I + (L - I)*u rounded, from "
        "--iterations I (linear in the zoom's depth), and --period goes with it when it equals --iterations.\n"
        "Frames are -o DIR/frame-0001.png ...; each carries its settings, so 'tavrin render --from' renders it "
        "alone. A rerun keeps the frames that are complete and of the same settings, renders the rest (saying how "
        "many frames of an earlier run it replaces, and why), and removes the earlier frames it has no place for. "
        "A read-only frame or video is replaced only with --force.\n"
        "Under mpirun the ranks share the frames; each writes those it renders.");
    cmd->add_option("--from-view", f->from_view, "First view (default: the family's default view)")
        ->type_name("VIEW");
    cmd->add_option("--to-view", f->to_view, "Last view")->type_name("VIEW")->required();
    cmd->add_option("--frames", f->frames, "Number of frames (2 to " + std::to_string(kMaxFrames) + ")")
        ->type_name("N");
    cmd->add_option("--seconds", f->seconds, "Length of the zoom, at --fps frames per second (up to 1000000)")
        ->type_name("S");
    cmd->add_option("--fps", f->fps, "Frames per second of --seconds and the video (0.01 to 1000, default 30)")
        ->type_name("F");
    cmd->add_flag("--ease", f->ease, "Start and end the zoom slowly");
    cmd->add_option("--last-iterations", f->last_iterations,
                    "Iteration bound of the last frame: the bound goes from --iterations to it along the zoom")
        ->type_name("N");
    cmd->add_option("-o,--output", f->output, "Folder of the frames (default: frames)")->type_name("DIR");
    cmd->add_option("--video", f->video, "Also write an MP4 video (H.264, yuv420p) through ffmpeg; - for standard output")
        ->type_name("FILE.mp4");
    cmd->add_flag("--force", f->force, "Replace read-only frames and a read-only video");
    // picture[key] creates the entry that the option writes to, and std::map keeps it at the same
    // address while further keys are added. plan_animation can therefore use `at` for the same
    // keys.
    for (const char* key : kPictureKeys)
        cmd->add_option(std::string("--") + key, f->picture[key],
                        std::string("As for tavrin render, for every frame"));
    cmd->add_option("--threads", f->threads,
                    "Threads (" + range_text(kThreads) +
                        ", default: every CPU this process may use; under mpirun, each rank's share)")
        ->type_name("N");
    cmd->add_flag("-q,--quiet", f->quiet, "No progress bar and no summary");
    // Comes after both options are registered, as they are looked up by name. It rejects the pair
    // only; giving neither is left to frame_count.
    cmd->get_option("--frames")->excludes("--seconds");
    // Runs once the command line has been parsed; `f` is captured by value, so the callback shares
    // in owning the flags.
    cmd->callback([f] { run(*f); });
}

}  // namespace tavrin::host
