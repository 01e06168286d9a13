// `tavrin animate` under a real mpirun with four ranks: whole frames shared
// among the ranks, each the same file as the single-process run writes,
// and a job interrupted part-way resumed by rendering only what is missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "job_runner.h"
#include "scratch_dir.h"

namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// The frames in `dir` by name. A rank that mpirun ends with SIGKILL before
// its clean-up ran can leave a hidden temporary file; it is no frame, and a
// rerun never reads it.
std::map<std::string, ino_t> inodes_in(const std::string& dir) {
    std::map<std::string, ino_t> inodes;
    if (!fs::exists(dir)) return inodes;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("frame-", 0) != 0) continue;
        struct stat st {};
        stat(e.path().c_str(), &st);
        inodes[e.path().filename()] = st.st_ino;
    }
    return inodes;
}

Args with(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The same run with its summary: each flag may be given once.
Args told(Args args) {
    args.erase(std::find(args.begin(), args.end(), "-q"));
    return args;
}

TEST(MpiAnimation, RanksShareTheFramesOfTheSingleProcessRun) {
    ScratchDir dir;
    const Args zoom{"animate", "--from-view", "--family julia --c -0.8,0.156 --view-width 3", "--to-view",
                    "--center 0.3,0.1 --view-width 0.01", "--size", "120x90", "--frames", "9", "--ease",
                    "--threads", "2", "-q"};
    const JobRun single = run_job(alone(with(zoom, {"-o", dir.file("one")})), 60);
    ASSERT_EQ(single.status, 0) << single.err;
    const JobRun shared = run_job(under_mpirun(4, with(told(zoom), {"-o", dir.file("four")})), 60);
    ASSERT_FALSE(shared.timed_out);
    ASSERT_EQ(shared.status, 0) << shared.err;
    const auto one = inodes_in(dir.file("one"));
    ASSERT_EQ(one.size(), 9u);
    EXPECT_EQ(inodes_in(dir.file("four")).size(), 9u);
    for (const auto& [name, inode] : one)
        EXPECT_TRUE(read_file(dir.file("four/" + name)) == read_file(dir.file("one/" + name))) << name;
    EXPECT_EQ(count_of(shared.out, "9 frames of 120x90"), 1) << shared.out;

    const std::string last = dir.file("last.png");
    ASSERT_EQ(run_job(alone({"render", "--family", "julia", "--c", "-0.8,0.156", "--center", "0.3,0.1",
                             "--view-width", "0.01", "--size", "120x90", "-q", "-o", last}),
                      60)
                  .status,
              0);
    EXPECT_TRUE(read_file(last) == read_file(dir.file("four/frame-0009.png")));
}

// A zoom from 1 to 1e60: the frames past double precision on the deep
// engine, each rank computing the references of its own frames.
TEST(MpiAnimation, ADeepZoomIsTheSingleProcessRun) {
    ScratchDir dir;
    const Args zoom{"animate", "--to-view",
                    "--center -0.22815549365396181921457201409912600673739835117450139852012448982543281082106,"
                    "1.1151425080399373597457646363150140681887780904679881396810645398259826353889968 --zoom 1e60",
                    "--size", "64x48", "--iterations", "3000", "--frames", "7", "--threads", "2", "-q"};
    const JobRun single = run_job(alone(with(zoom, {"-o", dir.file("one")})), 60);
    ASSERT_EQ(single.status, 0) << single.err;
    const JobRun shared = run_job(under_mpirun(3, with(zoom, {"-o", dir.file("three")})), 60);
    ASSERT_FALSE(shared.timed_out);
    ASSERT_EQ(shared.status, 0) << shared.err;
    const auto one = inodes_in(dir.file("one"));
    ASSERT_EQ(one.size(), 7u);
    EXPECT_EQ(inodes_in(dir.file("three")).size(), 7u);
    for (const auto& [name, inode] : one)
        EXPECT_TRUE(read_file(dir.file("three/" + name)) == read_file(dir.file("one/" + name))) << name;
}

TEST(MpiAnimation, AnInterruptedJobResumesWithOnlyTheMissingFrames) {
    ScratchDir dir;
    const std::string frames = dir.file("frames");
    const Args zoom{"animate", "--from-view", "--center -0.7453,0.1127 --view-width 0.05", "--to-view",
                    "--center -0.7453,0.1127 --view-width 0.0001", "--size", "300x200", "--iterations", "30000",
                    "--frames", "200", "--threads", "1", "-q", "-o", frames};
    const JobRun cut = run_job(under_mpirun(4, zoom), 60, [&](int launcher) {
        if (inodes_in(frames).size() < 6) return true;
        kill(launcher, SIGINT);
        return false;
    });
    ASSERT_FALSE(cut.timed_out);
    EXPECT_NE(cut.status, 0);
    const auto before = inodes_in(frames);
    ASSERT_LT(before.size(), 200u) << "the job ended before it was interrupted";

    // The rest, under mpirun again: the frames kept are the same files.
    const JobRun rerun = run_job(under_mpirun(4, told(zoom)), 120);
    ASSERT_FALSE(rerun.timed_out);
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    const auto after = inodes_in(frames);
    EXPECT_EQ(after.size(), 200u);
    for (const auto& [name, inode] : before) EXPECT_EQ(after.at(name), inode) << name << " was rendered again";
    EXPECT_EQ(count_of(rerun.out, std::to_string(before.size()) + " kept from before"), 1) << rerun.out;
}

}  // namespace
