// `tavrin animate` run as a person runs it: its first and last frames are
// `tavrin render` of the two views, each frame renders again alone, an
// interrupted run resumes with only the missing frames, and the video is
// a real H.264 file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "job_runner.h"
#include "scratch_dir.h"

namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// Sorted, because a directory iterator gives names in no fixed order and the tests compare whole
// lists. A folder that does not exist counts as empty, so a test can ask before the program has
// made it. Subfolders are not entered: one shows up as a single name.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The identity of each file: a frame rendered again is a new file.
std::map<std::string, ino_t> inodes_in(const std::string& dir) {
    // Two of these maps, taken before and after a run, tell a kept frame from one rendered again
    // even when both have the same bytes, which comparing contents could not do.
    std::map<std::string, ino_t> inodes;
    for (const std::string& name : names_in(dir)) {
        struct stat st {};
        stat((dir + "/" + name).c_str(), &st);
        inodes[name] = st.st_ino;
    }
    return inodes;
}

// The first list is taken by value, so shared constants such as kShortZoom can be extended without
// being changed. The extra flags go at the end. It also serves to extend plain lists of file
// names, which have the same type.
Args with(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

JobRun tavrin(const Args& args, int seconds = 60) { return run_job(alone(args), seconds); }

// One animation told in two ways: as two single renders and as one animate command. The test wants
// the end frames equal to the renders byte for byte, so a setting given to the renders must reach
// animate too, either as a flag or through the view it is given.
struct EndsCase {
    const char* name;
    Args first_render;  // tavrin render flags of the first view, besides -o
    Args last_render;   // of the last view
    // animate's view flags; FIRST and LAST stand for the two PNGs, PARAMS for
    // a params file of the first view.
    Args animate;
};

// GoogleTest finds this by its name and parameter types when it prints a case; without it the
// struct would be shown as raw bytes.
void PrintTo(const EndsCase& c, std::ostream* os) { *os << c.name; }

// A minibrot's centre to 117 digits (the deep-minibrot preset's).
const std::string kDeepCenter =
    "-0.228155493653961819214572014099126006737398351174501398520124489825432810821060791645610969000240356000"
    "827258316373115317,1.1151425080399373597457646363150140681887780904679881396810645398259826353889968885885"
    "7729080387675995232173437453107541";

// The name of a case becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores. Where the bound grows, --iterations is the first frame's and
// --last-iterations the last one's: 100 and 900 in the case with its own period, the same two
// values its renders are given.
const EndsCase kEnds[] = {
    {"view_flags",
     {"--center", "-0.5,0", "--view-width", "3", "--size", "96x64", "--iterations", "300"},
     {"--center", "-0.7453,0.1127", "--zoom", "500", "--size", "96x64", "--iterations", "300"},
     {"--from-view", "--center -0.5,0 --view-width 3", "--to-view", "--center -0.7453,0.1127 --zoom 500",
      "--size", "96x64", "--iterations", "300"}},
    {"pngs_of_julia",
     {"--family", "julia", "--c", "-0.8,0.156", "--size", "80x60", "--tile", "16"},
     {"--family", "julia", "--c", "-0.8,0.156", "--size", "80x60", "--tile", "16", "--center", "0.1,0.2",
      "--view-width", "0.05"},
     {"--from-view", "FIRST", "--to-view", "LAST", "--ease"}},
    {"params_file_and_formula",
     {"--formula", "((z*z)+c)", "--size", "64x48", "--iterations", "120", "--supersample", "2"},
     {"--formula", "((z*z)+c)", "--size", "64x48", "--iterations", "120", "--supersample", "2", "--bounds",
      "-1.6,-0.1,-1.4,0.05"},
     {"--from-view", "PARAMS", "--to-view", "--bounds=-1.6,-0.1,-1.4,0.05"}},
    // Past double precision: frames between worked out in MPFR, the deep
    // ones on the deep engine, each carrying every digit of its view.
    {"deep_from_1_to_1e50",
     {"--size", "64x48", "--iterations", "3000"},
     {"--center", kDeepCenter, "--zoom", "1e50", "--size", "64x48", "--iterations", "3000"},
     {"--to-view", std::string("--center ") + kDeepCenter + " --zoom 1e50", "--size", "64x48", "--iterations",
      "3000"}},
    // The bound grows along the zoom to the last frame's.
    {"deep_bound_growing",
     {"--size", "64x48", "--iterations", "200"},
     {"--center", kDeepCenter, "--zoom", "1e50", "--size", "64x48", "--iterations", "3000"},
     {"--to-view", std::string("--center ") + kDeepCenter + " --zoom 1e50", "--size", "64x48", "--iterations",
      "200", "--last-iterations", "3000"}},
    {"bound_growing_with_a_period_of_its_own",
     {"--center", "-0.5,0", "--view-width", "3", "--size", "48x32", "--iterations", "100", "--period", "40"},
     {"--center", "-0.7453,0.1127", "--zoom", "5000", "--size", "48x32", "--iterations", "900", "--period", "40"},
     {"--from-view", "--center -0.5,0 --view-width 3 --period 40", "--to-view", "--center -0.7453,0.1127 --zoom 5000",
      "--size", "48x32", "--iterations", "100", "--last-iterations", "900"}},
    {"deep_pngs_of_julia",
     {"--preset", "deep-julia", "--size", "48x32"},
     {"--preset", "deep-julia", "--zoom", "1e20", "--size", "48x32"},
     {"--from-view", "FIRST", "--to-view", "LAST", "--ease"}},
    {"a_palette_on_every_frame",
     {"--center", "-0.5,0", "--view-width", "3", "--size", "64x48", "--palette", "viridis"},
     {"--center", "-0.7453,0.1127", "--view-width", "0.01", "--size", "64x48", "--palette", "viridis"},
     {"--from-view", "--center -0.5,0 --view-width 3", "--to-view", "--center -0.7453,0.1127 --view-width 0.01",
      "--size", "64x48", "--palette", "viridis"}},
};

class AnimationEnds : public ::testing::TestWithParam<EndsCase> {};

// Makes the two reference renders first, since a case may hand those very files to animate as its
// views, then compares whole files. The PNGs carry their settings as text, so equality covers the
// settings as well as the picture.
TEST_P(AnimationEnds, FirstAndLastFramesAreRendersOfTheViews) {
    const EndsCase& c = GetParam();
    ScratchDir dir;
    const std::string first = dir.file("first.png"), last = dir.file("last.png"), params = dir.file("first.json");
    // The params file is written for all the cases, though just those that say PARAMS read it
    // back. A failed render stops the test here, before a file that was never made gets compared.
    ASSERT_EQ(tavrin(with({"render", "-q", "-o", first, "--save-params", params}, c.first_render)).status, 0);
    ASSERT_EQ(tavrin(with({"render", "-q", "-o", last}, c.last_render)).status, 0);
    Args args{"animate", "--frames", "5", "-q", "-o", dir.file("frames")};
    // A placeholder is replaced when it is the whole argument. Inside a longer string such as
    // "--center FIRST" it would be passed on as it stands.
    for (const std::string& a : c.animate) args.push_back(a == "FIRST" ? first : a == "LAST" ? last : a == "PARAMS" ? params : a);
    const JobRun run = tavrin(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The full list is compared, so a temporary file left in the folder fails the test just as a
    // missing frame would.
    EXPECT_EQ(names_in(dir.file("frames")),
              (std::vector<std::string>{"frame-0001.png", "frame-0002.png", "frame-0003.png", "frame-0004.png",
                                        "frame-0005.png"}));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two PNG files into the test
    // log, as EXPECT_EQ would.
    EXPECT_TRUE(read_file(dir.file("frames/frame-0001.png")) == read_file(first));
    EXPECT_TRUE(read_file(dir.file("frames/frame-0005.png")) == read_file(last));
    // A frame between renders alone from its own settings.
    const std::string again = dir.file("again.png");
    // The frame's own file is the sole source of settings here. Equal bytes therefore show that
    // the view worked out for frame 3 was stored without loss, including the digits of the deep
    // cases.
    ASSERT_EQ(tavrin({"render", "-q", "--from", dir.file("frames/frame-0003.png"), "-o", again}).status, 0);
    EXPECT_TRUE(read_file(again) == read_file(dir.file("frames/frame-0003.png")));
    // Guards against a zoom that does not move: if frame 3 repeated the first view, the comparison
    // above would still hold.
    EXPECT_FALSE(read_file(again) == read_file(first));
}

INSTANTIATE_TEST_SUITE_P(Views, AnimationEnds, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// Meant to be slow: the view shrinks 500 times, from 0.05 to 0.0001, over 40 frames of up to 20000
// iterations on two threads. The resume test must catch the run while frames are still to come, so
// making this cheaper can make that test fail.
const Args kLongZoom{"animate", "--from-view", "--center -0.7453,0.1127 --view-width 0.05", "--to-view",
                     "--center -0.7453,0.1127 --view-width 0.0001", "--size", "300x200", "--iterations", "20000",
                     "--frames", "40", "--threads", "2", "-q"};

// Cuts a run short with SIGINT, then gives the same command again. Frames finished before the cut
// must keep their inodes, and the summary must count exactly the rest as rendered.
TEST(AnimationResume, AnInterruptedRunRendersOnlyTheMissingFrames) {
    ScratchDir dir;
    const std::string frames = dir.file("frames");
    const Args args = with(kLongZoom, {"-o", frames});
    // Watches the folder while the program runs and sends the signal as soon as four names are
    // there. It returns true while waiting and false once the signal is sent.
    const JobRun cut = run_job(alone(args), 60, [&](int pid) {
        // The count takes in whatever is in the folder, so the fourth name may be a frame still
        // being written that the interrupted run takes away. That is why the check below asks for
        // 3 frames and not 4.
        if (names_in(frames).size() < 4) return true;
        kill(pid, SIGINT);
        return false;
    });
    // The shell's convention for a program ended by a signal: SIGINT is 2, so the status is 130.
    ASSERT_EQ(cut.status, 128 + SIGINT) << cut.err;
    const auto before = inodes_in(frames);
    ASSERT_GE(before.size(), 3u);
    // With all 40 frames in place the rerun would have nothing to render, and the test would pass
    // without testing a resume.
    ASSERT_LT(before.size(), 40u) << "the run ended before it was interrupted";
    // rfind with position 0 asks whether the name starts with "frame-". A half-written file under
    // some other name would be caught here.
    for (const auto& [name, inode] : before) EXPECT_EQ(name.rfind("frame-", 0), 0u) << "left behind: " << name;

    Args told = args;  // with its summary this time
    // The same command but for "-q", so the settings of the frames stay equal and the summary is
    // printed. The flag must be in the list: erasing at end() is undefined.
    told.erase(std::find(told.begin(), told.end(), "-q"));
    const JobRun rerun = tavrin(told);
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    const auto after = inodes_in(frames);
    EXPECT_EQ(after.size(), 40u);
    // at() throws when a frame from before is gone, so a removed frame fails the test as surely as
    // one rendered again.
    for (const auto& [name, inode] : before) EXPECT_EQ(after.at(name), inode) << name << " was rendered again";
    // The numbers come from what the interruption left. With 4 frames finished the summary must
    // contain "(36 rendered, 4 kept from before)".
    EXPECT_NE(rerun.out.find("(" + std::to_string(40 - before.size()) + " rendered, " +
                             std::to_string(before.size()) + " kept from before)"),
              std::string::npos)
        << rerun.out;
}

// Harms two frames of a finished run and rearranges a third, then runs the same command again.
// Since no setting differs between the runs, the state of the files alone decides which are
// rendered.
TEST(AnimationResume, DamagedOrForeignFramesAreRenderedAgain) {
    ScratchDir dir;
    const std::string frames = dir.file("frames");
    const Args args{"animate", "--to-view", "--center -1.25,0.02 --zoom 80", "--size", "64x48", "--frames", "6",
                    "-q", "-o", frames};
    ASSERT_EQ(tavrin(args).status, 0);
    const std::string second = frames + "/frame-0002.png", fourth = frames + "/frame-0004.png";
    // Kept to show later that the frame rendered in place of the damaged one is the same file byte
    // for byte.
    const std::string whole_fourth = read_file(fourth);
    // Frame 2 holds another frame's picture; frame 4 is cut short.
    fs::copy_file(frames + "/frame-0001.png", second, fs::copy_options::overwrite_existing);
    // A PNG ends with an IEND chunk of 12 bytes, so cutting 20 removes that chunk and the last 8
    // bytes of the one before it. The settings chunk near the start survives, so finding it is not
    // enough to call the frame whole.
    fs::resize_file(fourth, fs::file_size(fourth) - 20);
    // Frame 5 is whole, its settings chunk moved after the image data as
    // tools that edit PNGs do: it is kept.
    const std::string fifth = frames + "/frame-0005.png", whole_fifth = read_file(fifth);
    // A PNG chunk is a length of 4 bytes, a type of 4, the data and a checksum of 4. The search
    // finds the type, so the chunk itself starts 4 bytes earlier.
    const size_t text = whole_fifth.find("tEXttavrin-settings") - 4;
    // The move below means something just when the chunk stood before the image data. A chunk that
    // was not found gives a huge offset and stops the test here too.
    ASSERT_LT(text, whole_fifth.find("IDAT"));
    // Reads relative to the start of the chunk. The cast to unsigned char comes first because a
    // plain char of 0x80 or more may be negative, and widening it would set all the high bits of
    // the sum.
    const auto byte = [&](size_t i) { return size_t{static_cast<unsigned char>(whole_fifth[text + i])}; };
    // The length is stored with its highest byte first and counts the data alone; 12 adds the
    // length, type and checksum fields. Bytes 0, 0, 1, 44 would mean 256 + 44 = 300 bytes of data
    // and a chunk of 312.
    const size_t text_size = (byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3)) + 12;
    std::string moved = whole_fifth;
    moved.erase(text, text_size);
    // The last 12 bytes are IEND, which must stay last, so the chunk goes in just before them.
    // size() is read after the erase and so fits the shortened string. The checksum covers the
    // chunk's own type and data, so it stays right in the new place.
    moved.insert(moved.size() - 12, whole_fifth.substr(text, text_size));
    fs::remove(fifth);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the program reads it.
    std::ofstream(fifth, std::ios::binary) << moved;
    // Taken after all the edits, so the files as edited are the starting point and a changed inode
    // is the rerun's doing.
    const auto before = inodes_in(frames);
    ASSERT_EQ(tavrin(args).status, 0);
    const auto after = inodes_in(frames);
    for (const auto& [name, inode] : before) {
        const bool damaged = name == "frame-0002.png" || name == "frame-0004.png";
        // Checks both directions: a damaged frame must be a new file and the others must not be.
        EXPECT_EQ(after.at(name) != inode, damaged) << name;
    }
    EXPECT_TRUE(read_file(fourth) == whole_fourth);
    EXPECT_TRUE(read_file(fifth) == moved);
}

// A rerun over the frames of an earlier one says which of them it renders
// anew and why, and removes (naming them) the frames that have no place
// among its own.
struct RerunCase {
    const char* name;
    Args first, second;  // animate's flags of the two runs, besides -o
    // Done to the folder between the runs.
    std::function<void(const std::string& frames)> between;
    // Each part is looked for with the folder's path in front of it. An empty list means the rerun
    // must write nothing to stderr.
    std::vector<std::string> said;       // parts of what the rerun says, in order
    // In sorted order and complete, since it is compared with what names_in returns.
    std::vector<std::string> frames;     // the folder's files after the rerun
    // A file in the folder after the rerun that is not listed here must be new or replaced; being
    // left alone by mistake fails the test.
    std::vector<std::string> kept;       // the files the rerun leaves as they were
};

void PrintTo(const RerunCase& c, std::ostream* os) { *os << c.name; }

// The tables below copy these lists while the program starts up. Constants in one file are
// initialized from top to bottom, so the lists must stay above the tables that use them.
const Args kShortZoom{"animate", "--to-view", "--center -1.25,0.02 --zoom 80", "--size", "32x24"};
const std::vector<std::string> kFiveFrames{"frame-0001.png", "frame-0002.png", "frame-0003.png", "frame-0004.png",
                                          "frame-0005.png"};
const std::vector<std::string> kThreeFrames{"frame-0001.png", "frame-0002.png", "frame-0003.png"};

// Into the deep-minibrot preset's centre at 1e40.
const Args kDeepZoom{"animate", "--to-view",
                     "--center -0.2281554936539618192145720140991260067373983511745,"
                     "1.1151425080399373597457646363150140681887780904679 --zoom 1e40",
                     "--size", "32x24", "--iterations", "2000"};

// Going from 5 frames to 3 shows the counting. Frame 1 is the first view in both runs and is kept;
// frames 2 and 3 now fall on other points of the zoom and are rendered anew; frames 4 and 5 have
// no place and are removed.
const RerunCase kReruns[] = {
    {"other_settings",
     with(kShortZoom, {"--frames", "3", "--iterations", "100"}),
     with(kShortZoom, {"--frames", "3", "--iterations", "120"}),
     nullptr,
     {": 3 frames from before are of other settings (--iterations, --period) and are rendered anew"},
     kThreeFrames,
     {}},
    {"fewer_frames",
     with(kShortZoom, {"--frames", "5"}),
     with(kShortZoom, {"--frames", "3"}),
     nullptr,
     {": 2 frames from before are of other views along the zoom (other views, --frames or --ease) and are rendered "
      "anew",
      ": removed 2 frames of an earlier run that have no place among these 3: frame-0004.png and frame-0005.png"},
     kThreeFrames,
     {"frame-0001.png"}},
    // Frames numbered with more digits, as a run of 10000 or more names
    // them; a file of the frames' name that tavrin did not write stays.
    {"frames_of_other_names",
     with(kShortZoom, {"--frames", "3"}),
     with(kShortZoom, {"--frames", "3"}),
     [](const std::string& frames) {
         // Copies of real frames carry tavrin's settings, which marks them as frames of an earlier
         // run. The originals stay where they are and must be kept.
         fs::copy_file(frames + "/frame-0001.png", frames + "/frame-00001.png");
         fs::copy_file(frames + "/frame-0002.png", frames + "/frame-00002.png");
         // The name fits the pattern but the content has no settings, so the rerun must neither
         // remove nor replace this file.
         std::ofstream(frames + "/frame-0009.png") << "a picture of my own";
     },
     {": removed 2 frames of an earlier run that have no place among these 3: frame-00001.png and "
      "frame-00002.png"},
     with(kThreeFrames, {"frame-0009.png"}),
     {"frame-0001.png", "frame-0002.png", "frame-0003.png", "frame-0009.png"}},
    {"a_file_that_is_no_frame",
     with(kShortZoom, {"--frames", "3"}),
     with(kShortZoom, {"--frames", "3"}),
     [](const std::string& frames) { std::ofstream(frames + "/frame-0002.png") << "a picture of my own"; },
     {": 1 file at frames' names carries no settings of tavrin (damaged, or not a frame) and is rendered anew"},
     kThreeFrames,
     {"frame-0001.png", "frame-0003.png"}},
    // A deep frame keeps its place, and a deep view changed is a view.
    {"deep_frames_kept", with(kDeepZoom, {"--frames", "3"}), with(kDeepZoom, {"--frames", "3", "-q"}), nullptr, {},
     kThreeFrames, kThreeFrames},
    {"deep_frames_fewer",
     with(kDeepZoom, {"--frames", "5"}),
     with(kDeepZoom, {"--frames", "3"}),
     nullptr,
     {": 2 frames from before are of other views along the zoom (other views, --frames or --ease) and are rendered "
      "anew",
      ": removed 2 frames of an earlier run that have no place among these 3: frame-0004.png and frame-0005.png"},
     kThreeFrames,
     {"frame-0001.png"}},
    {"quiet_says_nothing_and_removes_them_still",
     with(kShortZoom, {"--frames", "5"}),
     with(kShortZoom, {"--frames", "3", "-q"}),
     nullptr,
     {},
     kThreeFrames,
     {"frame-0001.png"}},
};

class AnimationRerun : public ::testing::TestWithParam<RerunCase> {};

// Runs once quietly, lets the case change the folder, then runs again and checks three things:
// what was said, which names are left, and which files are still the same ones.
TEST_P(AnimationRerun, SaysWhatItReplacesAndRemovesWhatNoLongerBelongs) {
    const RerunCase& c = GetParam();
    ScratchDir dir;
    const std::string frames = dir.file("frames");
    const JobRun first = tavrin(with(c.first, {"-q", "-o", frames}));
    ASSERT_EQ(first.status, 0) << first.err;
    if (c.between) c.between(frames);
    // Taken after the case's own changes, so a file it planted can count as kept.
    const auto before = inodes_in(frames);
    const JobRun second = tavrin(with(c.second, {"-o", frames}));
    ASSERT_EQ(second.status, 0) << second.err;
    size_t at = 0;
    for (const std::string& part : c.said) {
        // Searching from the last match on enforces the order of the parts. A part that is missing
        // leaves the position at npos, so the parts after it are reported missing as well.
        at = second.err.find(frames + part, at);
        EXPECT_NE(at, std::string::npos) << part << "\nin: " << second.err;
    }
    if (c.said.empty()) {
        EXPECT_EQ(second.err, "");
    }
    EXPECT_EQ(names_in(frames), c.frames);
    const auto after = inodes_in(frames);
    for (const auto& [name, inode] : after) {
        const bool kept = std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
        // count() is asked first because at() would throw for a name that was not there before.
        // Such a new file counts as not kept. Removed files do not reach this loop; the list of
        // names above covers them.
        EXPECT_EQ(before.count(name) == 1 && before.at(name) == inode, kept) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Reruns, AnimationRerun, ::testing::ValuesIn(kReruns),
                         [](const auto& info) { return std::string(info.param.name); });

// A read-only frame or video is replaced only with --force; without it the
// run says so before it renders anything.
TEST(AnimationForce, ReplacesReadOnlyFramesAndVideoOnlyWhenGiven) {
    struct Case {
        const char* read_only;  // in the scratch directory
        bool force;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"frames/frame-0002.png", false, 1, "/frames/frame-0002.png': it is read-only; give --force to replace it"},
        {"frames/frame-0002.png", true, 0, ""},
        {"zoom.mp4", false, 1, "/zoom.mp4': it is read-only; give --force to replace it"},
        {"zoom.mp4", true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.read_only) + (c.force ? " with --force" : ""));
        ScratchDir dir;
        const Args run_args = with(kShortZoom, {"--frames", "3", "-q", "-o", dir.file("frames")});
        // This run uses 100 iterations and the one below 120, so the frames on disk have other
        // settings and need replacing. With equal settings the locked frame could simply be kept
        // and the lock would not matter.
        ASSERT_EQ(tavrin(with(run_args, {"--iterations", "100"})).status, 0);
        std::ofstream(dir.file("zoom.mp4")) << "an old video";
        const std::string locked = dir.file(c.read_only);
        // Replaces the whole set of permissions, leaving read access for all and write access for
        // nobody.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const auto before = inodes_in(dir.file("frames"));
        const std::string locked_before = read_file(locked);
        Args args = with(run_args, {"--iterations", "120", "--video", dir.file("zoom.mp4")});
        if (c.force) args.push_back("--force");
        const JobRun run = tavrin(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // One comparison serves both outcomes: the content must differ exactly when --force was
        // given.
        EXPECT_EQ(read_file(locked) != locked_before, c.force);
        // Holds for the locked frame too: a run refused over a frame must leave the old video
        // alone.
        EXPECT_EQ(read_file(dir.file("zoom.mp4")) != "an old video", c.force);
        const bool video_locked = std::string(c.read_only) == "zoom.mp4";
        if (!c.force && video_locked) {
            // The video is written from the frames, so its lock could easily be noticed too late.
            // Equal inodes show that no frame had been replaced by the time of the refusal.
            EXPECT_EQ(inodes_in(dir.file("frames")), before) << "refused before any frame";
        }
    }
}

// Returns lines of the form key=value for the first video stream. With -count_frames ffprobe
// decodes the stream and counts, so nb_read_frames is the number of frames that can really be
// read, not a number taken from the header. A file it cannot read gives no such lines, and the
// callers' searches then fail.
std::string probe(const std::string& video) {
    const JobRun run = run_job({FFPROBE_PROGRAM, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                "-show_entries", "stream=codec_name,pix_fmt,nb_read_frames,width,height", "-of",
                                "default=noprint_wrappers=1", video},
                               60);
    return run.out;
}

TEST(AnimationVideo, IsH264InYuv420WithEveryFrame) {
    ScratchDir dir;
    const std::string video = dir.file("zoom.mp4");
    const JobRun run = tavrin({"animate", "--to-view", "--center -0.7453,0.1127 --zoom 30", "--size", "96x64",
                               "--seconds", "0.5", "--fps", "24", "-o", dir.file("frames"), "--video", video});
    ASSERT_EQ(run.status, 0) << run.err;
    // The length is given as time here: 0.5 seconds at 24 frames per second is 12 frames.
    EXPECT_EQ(names_in(dir.file("frames")).size(), 12u);
    const std::string facts = probe(video);
    EXPECT_NE(facts.find("codec_name=h264"), std::string::npos) << facts;
    // This format stores colour at half the width and height, which is why an odd size is refused
    // for a video in the table further down.
    EXPECT_NE(facts.find("pix_fmt=yuv420p"), std::string::npos) << facts;
    EXPECT_NE(facts.find("width=96\nheight=64"), std::string::npos) << facts;
    EXPECT_NE(facts.find("nb_read_frames=12"), std::string::npos) << facts;
    // The frames' folder and the video are all that may remain, with no temporary video or log
    // beside them.
    EXPECT_EQ(names_in(dir.file("")), (std::vector<std::string>{"frames", "zoom.mp4"}));
}

// The video may go to standard output; the summaries then go to stderr.
TEST(AnimationVideo, GoesToStandardOutputWhole) {
    ScratchDir dir;
    const JobRun run = tavrin({"animate", "--to-view", "--zoom 3", "--size", "32x24", "--frames", "4", "-o",
                               dir.file("frames"), "--video", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard output belongs to the video, so a summary line printed there would end up inside
    // the MP4 data.
    EXPECT_NE(run.err.find(dir.file("frames") + ": 4 frames of 32x24"), std::string::npos) << run.err;
    // No --fps is given, so this also fixes the default rate of 30.
    EXPECT_NE(run.err.find("standard output: 4 frames at 30 frames per second"), std::string::npos) << run.err;
    // Saved to a file because probe takes a path. Binary mode keeps the bytes as they came.
    std::ofstream(dir.file("zoom.mp4"), std::ios::binary) << run.out;
    const std::string facts = probe(dir.file("zoom.mp4"));
    EXPECT_NE(facts.find("codec_name=h264"), std::string::npos) << facts;
    EXPECT_NE(facts.find("nb_read_frames=4"), std::string::npos) << facts;
}

// An ffmpeg that cannot encode, as one built without libx264 would.
TEST(AnimationVideo, AFailingFfmpegLeavesTheFramesAndNoVideo) {
    ScratchDir dir;
    fs::create_directory(dir.file("bin"));
    const std::string fake = dir.file("bin/ffmpeg");
    {
        // The inner block closes the stream, so the script is complete on disk before anything
        // runs it.
        std::ofstream script(fake);
        // The script reads all its input before it fails. If it quit at once, the program could
        // hit a broken pipe while still sending frames, and the test would depend on timing.
        script << "#!/bin/sh\ncat >/dev/null\necho \"Unknown encoder 'libx264'\" >&2\nexit 1\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    const std::string video = dir.file("zoom.mp4");
    // The folder with the script comes first in PATH, so it is found before an installed ffmpeg.
    // The system folders stay in the list because the script needs cat.
    const JobRun run = run_job(alone({"animate", "--to-view", "--zoom 3", "--size", "32x24", "--frames", "3", "-q",
                                      "-o", dir.file("frames"), "--video", video}),
                               60, nullptr, (dir.file("bin") + ":/usr/bin:/bin").c_str());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("ffmpeg failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Unknown encoder 'libx264'"), std::string::npos) << run.err;
    // Rendering is the costly part, so the finished frames must outlast the failed encoding.
    EXPECT_EQ(names_in(dir.file("frames")).size(), 3u);
    // No zoom.mp4 may be there, not even a partial one.
    EXPECT_EQ(names_in(dir.file("")), (std::vector<std::string>{"bin", "frames"}));
}

struct RefusalCase {
    const char* name;
    // A placeholder is replaced at the start of an argument and the rest is kept, so "VIDEO.avi"
    // becomes a path ending in "zoom.mp4.avi".
    Args args;  // VIDEO and MISSING stand for names in the scratch directory
    const char* path;  // PATH of the run, or null
    // In the table below 1 stands for a missing ffmpeg or a video that cannot be written, and 2
    // for the other refusals, which concern the flags and views given.
    int status;
    const char* message;
    // Files made before the run, which it must leave as they were.
    std::function<void(const ScratchDir&)> setup = nullptr;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Some messages hold worked numbers. A bound going from 30000 to 90000 over 9 frames rises by
// 60000 / 8 = 7500 a frame, so frame 2 asks for 37500, above the module's 32767, while frame 1 is
// still within it. A length of 1000000 seconds at 1000 frames per second is 1000000000 frames,
// against 100000 allowed.
const RefusalCase kRefusals[] = {
    {"no_ffmpeg", {"--to-view", "--zoom 4", "--frames", "3", "--video", "VIDEO"}, "/nonexistent", 1,
     "ffmpeg is not installed"},
    {"odd_size_for_video", {"--to-view", "--zoom 4", "--frames", "3", "--size", "95x64", "--video", "VIDEO"},
     nullptr, 2, "needs an even width and height"},
    {"setting_in_the_last_view", {"--to-view", "--zoom 4 --iterations 50", "--frames", "3"}, nullptr, 2,
     "only the view changes"},
    {"one_frame", {"--to-view", "--zoom 4", "--frames", "1"}, nullptr, 2, "allowed: 2 to"},
    // Past double precision where no engine renders the view.
    {"deep_view_of_a_family_without_the_deep_engine",
     {"--from-view", "--family dragon", "--to-view", "--center 0.2281554936539618192,0.1151425080399373597 --zoom 1e20",
      "--frames", "3"},
     nullptr, 2, "only mandelbrot and julia go deeper, on the deep engine"},
    {"deep_view_on_the_module_as_asked",
     {"--from-view", "--engine double", "--to-view", "--center -0.2281554936539618192,1.1151425080399373597 --zoom 1e20",
      "--frames", "3"},
     nullptr, 2, "the deep engine goes deeper (--engine auto or deep)"},
    {"past_the_deepest_zoom", {"--from-view", "--zoom 1e400", "--to-view", "--zoom 1e20000", "--frames", "3"}, nullptr,
     2, "deeper than the deep engine goes"},
    {"last_bound_past_the_module", {"--to-view", "--zoom 4", "--frames", "3", "--last-iterations", "40000"}, nullptr,
     2, "--last-iterations: '40000' is out of range; allowed: 1 to 32767"},
    {"shallow_frame_past_the_modules_bound",
     {"--to-view", "--center -0.2281554936539618192,1.1151425080399373597 --zoom 1e20", "--frames", "9",
      "--iterations", "30000", "--last-iterations", "90000"},
     nullptr, 2, "frame 2 of 9: iterations: '37500' is out of range for the module"},
    {"no_length", {"--to-view", "--zoom 4"}, nullptr, 2, "give --frames N, or --seconds S"},
    {"unknown_view_flag", {"--to-view", "--zooom 4", "--frames", "3"}, nullptr, 2, "is not a setting"},
    {"missing_first_view", {"--from-view", "/nonexistent/a.png", "--to-view", "--zoom 4", "--frames", "3"}, nullptr,
     2, "cannot read '/nonexistent/a.png'"},
    {"setting_twice_in_a_view", {"--to-view", "--zoom 4 --zoom=5", "--frames", "3"}, nullptr, 2,
     "--to-view: zoom is given twice ('4', then '5'); give it once"},
    {"bad_value_in_a_view", {"--from-view", "--iterations 0", "--to-view", "--zoom 4", "--frames", "3"}, nullptr, 2,
     "--from-view"},
    {"lone_dash_in_a_view", {"--to-view", "--zoom 2 -", "--frames", "3"}, nullptr, 2,
     "--to-view: '-' is not a setting of tavrin render"},
    {"dashes_and_equals_in_a_view", {"--from-view", "--=2", "--to-view", "--zoom 2", "--frames", "3"}, nullptr, 2,
     "--from-view: '--=2' is not a setting of tavrin render"},
    {"seconds_not_a_number", {"--to-view", "--zoom 4", "--seconds", "nan"}, nullptr, 2,
     "--seconds: 'nan' is not a finite number above 0"},
    {"fps_not_a_number", {"--to-view", "--zoom 4", "--seconds", "2", "--fps", "nan"}, nullptr, 2,
     "--fps: 'nan' is not a finite number above 0"},
    {"fps_infinite", {"--to-view", "--zoom 4", "--seconds", "2", "--fps", "inf"}, nullptr, 2,
     "--fps: 'inf' is not a finite number above 0"},
    {"too_many_frames", {"--to-view", "--zoom 4", "--seconds", "1000000", "--fps", "1000"}, nullptr, 2,
     "--seconds x --fps: 1000000 x 1000 is 1000000000 frames, out of range; allowed: 2 to 100000"},
    {"frames_of_the_same_view", {"--from-view", "--zoom 2", "--to-view", "--zoom 2", "--frames", "3"}, nullptr, 2,
     "--to-view: the same view as the first one (--from-view), so every frame would be the same picture"},
    {"frames_to_standard_output", {"--to-view", "--zoom 4", "--frames", "3", "-o", "-"}, nullptr, 2,
     "-o: '-' is no folder"},
    {"video_named_otherwise", {"--to-view", "--zoom 4", "--frames", "3", "--video", "VIDEO.avi"}, nullptr, 2,
     "zoom.mp4.avi' is not named .mp4; the video is an MP4 file"},
    {"video_in_a_missing_folder", {"--to-view", "--zoom 4", "--frames", "3", "--video", "MISSING/zoom.mp4"},
     nullptr, 1, "cannot write '"},
    {"video_through_a_link_to_a_frame", {"--to-view", "--zoom 4", "--frames", "3", "--video", "VIDEO"}, nullptr, 2,
     "would be written over a frame, 'frame-0002.png' in the frames' folder",
     [](const ScratchDir& d) { fs::create_symlink("frames/frame-0002.png", d.file("zoom.mp4")); }},
};

class AnimationRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Runs a command that must be refused and compares the scratch directory before and after. Even an
// empty frames folder left behind would fail it.
TEST_P(AnimationRefusal, SaysWhatIsWrongAndWritesNothing) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    if (c.setup) c.setup(dir);
    // Taken after the setup, so a link made there belongs to what must remain. A link whose target
    // does not exist is still listed.
    const auto before = names_in(dir.path());
    Args args{"animate"};
    // A case that brings its own -o keeps it; the others get a folder in the scratch directory, so
    // nothing lands in the current one.
    if (std::find(c.args.begin(), c.args.end(), "-o") == c.args.end()) args = with(args, {"-o", dir.file("frames")});
    // A copy of the argument, since the table is constant and the placeholders are replaced in
    // place.
    for (std::string a : c.args) {
        if (a.rfind("VIDEO", 0) == 0) a.replace(0, 5, dir.file("zoom.mp4"));
        // Nothing creates this folder, so a video path inside it cannot be written.
        if (a.rfind("MISSING", 0) == 0) a.replace(0, 7, dir.file("missing"));
        args.push_back(a);
    }
    // A null path leaves PATH as run_job sets it by default; the case without ffmpeg gives a
    // folder that does not exist, so no ffmpeg can be found.
    const JobRun run = run_job(alone(args), 60, nullptr, c.path);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(names_in(dir.path()), before) << "nothing written, no frame rendered";
}

INSTANTIATE_TEST_SUITE_P(Refusals, AnimationRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
