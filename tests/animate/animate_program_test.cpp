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

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The identity of each file: a frame rendered again is a new file.
std::map<std::string, ino_t> inodes_in(const std::string& dir) {
    std::map<std::string, ino_t> inodes;
    for (const std::string& name : names_in(dir)) {
        struct stat st {};
        stat((dir + "/" + name).c_str(), &st);
        inodes[name] = st.st_ino;
    }
    return inodes;
}

Args with(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

JobRun tavrin(const Args& args, int seconds = 60) { return run_job(alone(args), seconds); }

struct EndsCase {
    const char* name;
    Args first_render;  // tavrin render flags of the first view, besides -o
    Args last_render;   // of the last view
    // animate's view flags; FIRST and LAST stand for the two PNGs, PARAMS for
    // a params file of the first view.
    Args animate;
};

void PrintTo(const EndsCase& c, std::ostream* os) { *os << c.name; }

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
};

class AnimationEnds : public ::testing::TestWithParam<EndsCase> {};

TEST_P(AnimationEnds, FirstAndLastFramesAreRendersOfTheViews) {
    const EndsCase& c = GetParam();
    ScratchDir dir;
    const std::string first = dir.file("first.png"), last = dir.file("last.png"), params = dir.file("first.json");
    ASSERT_EQ(tavrin(with({"render", "-q", "-o", first, "--save-params", params}, c.first_render)).status, 0);
    ASSERT_EQ(tavrin(with({"render", "-q", "-o", last}, c.last_render)).status, 0);
    Args args{"animate", "--frames", "5", "-q", "-o", dir.file("frames")};
    for (const std::string& a : c.animate) args.push_back(a == "FIRST" ? first : a == "LAST" ? last : a == "PARAMS" ? params : a);
    const JobRun run = tavrin(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(names_in(dir.file("frames")),
              (std::vector<std::string>{"frame-0001.png", "frame-0002.png", "frame-0003.png", "frame-0004.png",
                                        "frame-0005.png"}));
    EXPECT_TRUE(read_file(dir.file("frames/frame-0001.png")) == read_file(first));
    EXPECT_TRUE(read_file(dir.file("frames/frame-0005.png")) == read_file(last));
    // A frame between renders alone from its own settings.
    const std::string again = dir.file("again.png");
    ASSERT_EQ(tavrin({"render", "-q", "--from", dir.file("frames/frame-0003.png"), "-o", again}).status, 0);
    EXPECT_TRUE(read_file(again) == read_file(dir.file("frames/frame-0003.png")));
    EXPECT_FALSE(read_file(again) == read_file(first));
}

INSTANTIATE_TEST_SUITE_P(Views, AnimationEnds, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

const Args kLongZoom{"animate", "--from-view", "--center -0.7453,0.1127 --view-width 0.05", "--to-view",
                     "--center -0.7453,0.1127 --view-width 0.0001", "--size", "300x200", "--iterations", "20000",
                     "--frames", "40", "--threads", "2", "-q"};

TEST(AnimationResume, AnInterruptedRunRendersOnlyTheMissingFrames) {
    ScratchDir dir;
    const std::string frames = dir.file("frames");
    const Args args = with(kLongZoom, {"-o", frames});
    const JobRun cut = run_job(alone(args), 60, [&](int pid) {
        if (names_in(frames).size() < 4) return true;
        kill(pid, SIGINT);
        return false;
    });
    ASSERT_EQ(cut.status, 128 + SIGINT) << cut.err;
    const auto before = inodes_in(frames);
    ASSERT_GE(before.size(), 3u);
    ASSERT_LT(before.size(), 40u) << "the run ended before it was interrupted";
    for (const auto& [name, inode] : before) EXPECT_EQ(name.rfind("frame-", 0), 0u) << "left behind: " << name;

    Args told = args;  // with its summary this time
    told.erase(std::find(told.begin(), told.end(), "-q"));
    const JobRun rerun = tavrin(told);
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    const auto after = inodes_in(frames);
    EXPECT_EQ(after.size(), 40u);
    for (const auto& [name, inode] : before) EXPECT_EQ(after.at(name), inode) << name << " was rendered again";
    EXPECT_NE(rerun.out.find("(" + std::to_string(40 - before.size()) + " rendered, " +
                             std::to_string(before.size()) + " kept from before)"),
              std::string::npos)
        << rerun.out;
}

TEST(AnimationResume, DamagedOrForeignFramesAreRenderedAgain) {
    ScratchDir dir;
    const std::string frames = dir.file("frames");
    const Args args{"animate", "--to-view", "--center -1.25,0.02 --zoom 80", "--size", "64x48", "--frames", "6",
                    "-q", "-o", frames};
    ASSERT_EQ(tavrin(args).status, 0);
    const std::string second = frames + "/frame-0002.png", fourth = frames + "/frame-0004.png";
    const std::string whole_fourth = read_file(fourth);
    // Frame 2 holds another frame's picture; frame 4 is cut short.
    fs::copy_file(frames + "/frame-0001.png", second, fs::copy_options::overwrite_existing);
    fs::resize_file(fourth, fs::file_size(fourth) - 20);
    // Frame 5 is whole, its settings chunk moved after the image data as
    // tools that edit PNGs do: it is kept.
    const std::string fifth = frames + "/frame-0005.png", whole_fifth = read_file(fifth);
    const size_t text = whole_fifth.find("tEXttavrin-settings") - 4;
    ASSERT_LT(text, whole_fifth.find("IDAT"));
    const auto byte = [&](size_t i) { return size_t{static_cast<unsigned char>(whole_fifth[text + i])}; };
    const size_t text_size = (byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3)) + 12;
    std::string moved = whole_fifth;
    moved.erase(text, text_size);
    moved.insert(moved.size() - 12, whole_fifth.substr(text, text_size));
    fs::remove(fifth);
    std::ofstream(fifth, std::ios::binary) << moved;
    const auto before = inodes_in(frames);
    ASSERT_EQ(tavrin(args).status, 0);
    const auto after = inodes_in(frames);
    for (const auto& [name, inode] : before) {
        const bool damaged = name == "frame-0002.png" || name == "frame-0004.png";
        EXPECT_EQ(after.at(name) != inode, damaged) << name;
    }
    EXPECT_TRUE(read_file(fourth) == whole_fourth);
    EXPECT_TRUE(read_file(fifth) == moved);
}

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
    EXPECT_EQ(names_in(dir.file("frames")).size(), 12u);
    const std::string facts = probe(video);
    EXPECT_NE(facts.find("codec_name=h264"), std::string::npos) << facts;
    EXPECT_NE(facts.find("pix_fmt=yuv420p"), std::string::npos) << facts;
    EXPECT_NE(facts.find("width=96\nheight=64"), std::string::npos) << facts;
    EXPECT_NE(facts.find("nb_read_frames=12"), std::string::npos) << facts;
    EXPECT_EQ(names_in(dir.file("")), (std::vector<std::string>{"frames", "zoom.mp4"}));
}

// An ffmpeg that cannot encode, as one built without libx264 would.
TEST(AnimationVideo, AFailingFfmpegLeavesTheFramesAndNoVideo) {
    ScratchDir dir;
    fs::create_directory(dir.file("bin"));
    const std::string fake = dir.file("bin/ffmpeg");
    {
        std::ofstream script(fake);
        script << "#!/bin/sh\ncat >/dev/null\necho \"Unknown encoder 'libx264'\" >&2\nexit 1\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    const std::string video = dir.file("zoom.mp4");
    const JobRun run = run_job(alone({"animate", "--to-view", "--zoom 3", "--size", "32x24", "--frames", "3", "-q",
                                      "-o", dir.file("frames"), "--video", video}),
                               60, nullptr, (dir.file("bin") + ":/usr/bin:/bin").c_str());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("ffmpeg failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Unknown encoder 'libx264'"), std::string::npos) << run.err;
    EXPECT_EQ(names_in(dir.file("frames")).size(), 3u);
    EXPECT_EQ(names_in(dir.file("")), (std::vector<std::string>{"bin", "frames"}));
}

struct RefusalCase {
    const char* name;
    Args args;
    const char* path;  // PATH of the run, or null
    int status;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"no_ffmpeg", {"--to-view", "--zoom 4", "--frames", "3", "--video", "VIDEO"}, "/nonexistent", 1,
     "ffmpeg is not installed"},
    {"odd_size_for_video", {"--to-view", "--zoom 4", "--frames", "3", "--size", "95x64", "--video", "VIDEO"},
     nullptr, 2, "needs an even width and height"},
    {"setting_in_the_last_view", {"--to-view", "--zoom 4 --iterations 50", "--frames", "3"}, nullptr, 2,
     "only the view changes"},
    {"one_frame", {"--to-view", "--zoom 4", "--frames", "1"}, nullptr, 2, "allowed: 2 to"},
    {"no_length", {"--to-view", "--zoom 4"}, nullptr, 2, "give --frames N, or --seconds S"},
    {"unknown_view_flag", {"--to-view", "--zooom 4", "--frames", "3"}, nullptr, 2, "is not a setting"},
    {"missing_first_view", {"--from-view", "/nonexistent/a.png", "--to-view", "--zoom 4", "--frames", "3"}, nullptr,
     2, "cannot read '/nonexistent/a.png'"},
    {"setting_twice_in_a_view", {"--to-view", "--zoom 4 --zoom=5", "--frames", "3"}, nullptr, 2,
     "--to-view: zoom is given twice ('4', then '5'); give it once"},
    {"bad_value_in_a_view", {"--from-view", "--iterations 0", "--to-view", "--zoom 4", "--frames", "3"}, nullptr, 2,
     "--from-view"},
};

class AnimationRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AnimationRefusal, SaysWhatIsWrongAndWritesNothing) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    Args args{"animate", "-o", dir.file("frames")};
    for (const std::string& a : c.args) args.push_back(a == "VIDEO" ? dir.file("zoom.mp4") : a);
    const JobRun run = run_job(alone(args), 60, nullptr, c.path);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(names_in(dir.file("")).empty());
}

INSTANTIATE_TEST_SUITE_P(Refusals, AnimationRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
