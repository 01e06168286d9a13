// `tavrin render` under a real mpirun with four ranks on this machine: the
// file equals the single-process render byte for byte, faults are
// reported once, and a killed rank leaves no file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_runner.h"
#include "scratch_dir.h"

namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

Args with(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct PictureCase {
    const char* name;
    Args flags;  // besides -o
    const char* file;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// Every picture is wider than one tile and taller than one band of tiles.
const PictureCase kPictures[] = {
    {"mandelbrot", {"--size", "300x200", "--tile", "16", "--iterations", "200", "--threads", "2"}, "m.png"},
    {"julia_supersampled",
     {"--family", "julia", "--c", "-0.8,0.156", "--size", "161x97", "--tile", "10", "--supersample", "3",
      "--threads", "1"},
     "j.png"},
    {"formula_julia",
     {"--formula", "(z³+c)", "--mode", "julia", "--c", "0.3,0.5", "--size", "210x150", "--tile", "32",
      "--iterations", "90", "--threads", "3"},
     "f.png"},
    {"dragon_ppm", {"--family", "dragon", "--size", "257x129", "--tile", "16", "--threads", "2"}, "d.ppm"},
    // Past double precision: each rank renders its tiles against the
    // reference it computes, which must be the same on every rank.
    {"deep_minibrot", {"--preset", "deep-minibrot", "--size", "130x90", "--tile", "16", "--threads", "2"}, "dm.png"},
    {"deep_julia_supersampled",
     {"--preset", "deep-julia", "--size", "97x61", "--tile", "10", "--supersample", "2", "--threads", "1"},
     "dj.png"},
    // Far more bands than rank 0 keeps: the window of bands slides.
    {"window_slides", {"--size", "30000x800", "--tile", "8", "--iterations", "30", "--threads", "2"}, "w.png"},
};

class MpiPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(MpiPicture, FileEqualsTheSingleProcessRender) {
    const PictureCase& c = GetParam();
    ScratchDir dir;
    const JobRun single = run_job(alone(with({"render", "-q", "-o", dir.file(std::string("1-") + c.file)}, c.flags)), 60);
    ASSERT_EQ(single.status, 0) << single.err;
    const JobRun shared = run_job(under_mpirun(4, with({"render", "-o", dir.file(std::string("4-") + c.file)}, c.flags)), 60);
    ASSERT_FALSE(shared.timed_out);
    ASSERT_EQ(shared.status, 0) << shared.err;
    const std::string expected = read_file(dir.file(std::string("1-") + c.file));
    ASSERT_GT(expected.size(), 100u);
    EXPECT_TRUE(read_file(dir.file(std::string("4-") + c.file)) == expected);
    // One summary, from rank 0.
    EXPECT_EQ(count_of(shared.out, std::string("4-") + c.file + ": "), 1) << shared.out;
    EXPECT_EQ(dir.entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Pictures, MpiPicture, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    Args args;
    int status;
    const char* message;  // printed exactly once
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kFaults[] = {
    {"flag_out_of_range", {"render", "--iterations", "0"}, 2, "--iterations"},
    {"unknown_flag", {"render", "--itrations", "5"}, 2, "--itrations"},
    {"missing_settings_file", {"render", "--from", "/nonexistent/view.png"}, 2, "cannot read '/nonexistent/view.png'"},
    {"bad_formula", {"render", "--formula", "((z*z)+c"}, 2, "--formula"},
    {"unwritable_output", {"render", "-o", "/nonexistent/dir/x.png"}, 1, "cannot write '/nonexistent/dir/x.png'"},
    {"one_process_command", {"serve"}, 2, "runs as one process"},
    {"animation_flag", {"animate", "--to-view", "--zoom 4", "--frames", "1"}, 2, "allowed: 2 to"},
};

class MpiFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MpiFault, ReportedOnceByOneRankBeforeAnyWork) {
    const FaultCase& c = GetParam();
    ScratchDir dir;
    Args args = c.args;
    if (std::string(c.name) != "unwritable_output") args = with(args, {"-o", dir.file("x.png")});
    const JobRun run = run_job(under_mpirun(4, args), 60);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(count_of(run.err, "tavrin: "), 1) << run.err;
    EXPECT_EQ(count_of(run.err, c.message), 1) << run.err;
    EXPECT_TRUE(dir.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, MpiFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Faults that only a job of several programs meets: ranks started with
// other words, and an output that mpirun's forwarding would carry.
struct JobFault {
    const char* name;
    std::vector<RankGroup> groups;
    const char* redirect;  // where mpirun's own output goes: "" the capture, "tty" a terminal, else a file
    int status;
    const char* message;   // printed exactly once
};

// `argv` run by the shell, followed by `tail` (a redirection, a pipe).
Args through_shell(const Args& argv, const std::string& tail) {
    std::string line = "exec";
    for (const std::string& word : argv) line += " '" + word + "'";
    return {"/bin/sh", "-c", line + tail};
}

void PrintTo(const JobFault& c, std::ostream* os) { *os << c.name; }

// OUT stands for a file in the test's folder.
const Args kSmall{"render", "--size", "40x30", "--threads", "1", "-o", "OUT"};
const Args kSmallTo{"render", "--size", "40x30", "--threads", "1", "-o"};

const JobFault kJobFaults[] = {
    // Rank 0's own fault, though the others could run.
    {"rank_0_has_a_bad_flag", {{1, with(kSmall, {"--bogus"})}, {2, kSmall}}, "", 2, "--bogus"},
    {"another_rank_has_a_bad_flag", {{1, kSmall}, {2, with(kSmall, {"--bogus"})}}, "", 2,
     "rank 1 was started with other arguments"},
    {"ranks_differ_in_a_value", {{2, kSmall}, {1, {"render", "--size", "41x30", "--threads", "1", "-o", "OUT"}}}, "", 2,
     "rank 2 was started with other arguments"},
    {"ranks_run_other_commands", {{1, kSmall}, {1, {"animate", "--to-view", "--zoom 2", "-o", "OUT"}}}, "", 2,
     "rank 1 was started with other arguments"},
    // Rank 0 writes into mpirun's own output, and meets its faults.
    {"dev_stdout_into_a_full_disk", {{3, with(kSmallTo, {"/dev/stdout"})}}, "/dev/full", 1,
     "cannot write '/dev/stdout': No space left on device"},
    {"standard_output_into_a_full_disk", {{3, with(kSmallTo, {"-"})}}, "/dev/full", 1,
     "cannot write standard output: No space left on device"},
    // mpirun's own output a terminal too: no picture goes there.
    {"standard_output_on_a_terminal", {{3, with(kSmallTo, {"-"})}}, "tty", 1, "under mpirun"},
};

class MpiJobFault : public ::testing::TestWithParam<JobFault> {};

TEST_P(MpiJobFault, EveryRankStopsWithOneMessage) {
    const JobFault& c = GetParam();
    ScratchDir dir;
    std::vector<RankGroup> groups = c.groups;
    for (RankGroup& g : groups)
        for (std::string& word : g.args)
            if (word == "OUT") word = dir.file("x.png");
    Args argv = under_mpirun(groups);
    const std::string redirect = c.redirect;
    if (redirect == "tty") {
        // script(1) runs mpirun on a terminal of its own; it copies the
        // terminal, stderr included, to the capture of stdout.
        if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/script to give mpirun a terminal";
        const Args shell = through_shell(argv, "");
        argv = {"/usr/bin/script", "-qec", shell[2], "/dev/null"};
    } else if (!redirect.empty()) {
        // The shell hands mpirun its output; the rest stays the runner's.
        argv = through_shell(argv, " >" + redirect);
    }
    const JobRun run = run_job(argv, 60, nullptr);
    const std::string said = redirect == "tty" ? run.out : run.err;
    ASSERT_FALSE(run.timed_out) << "the ranks waited for each other: " << said;
    EXPECT_EQ(run.status, c.status) << said;
    EXPECT_EQ(count_of(said, "tavrin: "), 1) << said;
    EXPECT_EQ(count_of(said, c.message), 1) << said;
    EXPECT_EQ(run.out.find("PNG"), std::string::npos);
    EXPECT_TRUE(dir.entries().empty());
}

// A picture for standard output under mpirun: rank 0 writes it into
// mpirun's own output (a file, a pipe, a file appended to), byte for byte
// the single-process render.
struct OutputCase {
    const char* name;
    const char* output;  // -o
    const char* tail;    // after mpirun in the shell; "" writes into the capture; FILE is a file of the test
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

const OutputCase kOutputs[] = {
    {"standard_output_to_a_file", "-", ""},
    {"dev_stdout_to_a_file", "/dev/stdout", ""},
    {"standard_output_to_a_pipe", "-", " | cat"},
    {"appended_to_a_file", "-", " >>FILE"},
};

class MpiStandardOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(MpiStandardOutput, IsTheSingleProcessRender) {
    const OutputCase& c = GetParam();
    ScratchDir dir;
    const Args flags{"render", "--size", "300x200", "--tile", "16", "--threads", "2", "-q"};
    const JobRun single = run_job(alone(with(flags, {"-o", dir.file("1.png")})), 60);
    ASSERT_EQ(single.status, 0) << single.err;
    const std::string expected = read_file(dir.file("1.png"));
    std::string tail = c.tail;
    const std::string before = "already there\n";
    if (const size_t at = tail.find("FILE"); at != std::string::npos) {
        std::ofstream(dir.file("4.png"), std::ios::binary) << before;
        tail.replace(at, 4, dir.file("4.png"));
    }
    const JobRun shared = run_job(through_shell(under_mpirun(3, with(flags, {"-o", c.output})), tail), 60);
    ASSERT_FALSE(shared.timed_out);
    ASSERT_EQ(shared.status, 0) << shared.err;
    if (tail.empty() || tail == " | cat")
        EXPECT_TRUE(shared.out == expected) << shared.out.size() << " bytes, not " << expected.size();
    else
        EXPECT_TRUE(read_file(dir.file("4.png")) == before + expected);
}

INSTANTIATE_TEST_SUITE_P(Outputs, MpiStandardOutput, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(JobFaults, MpiJobFault, ::testing::ValuesIn(kJobFaults),
                         [](const auto& info) { return std::string(info.param.name); });

struct KillCase {
    const char* name;
    int rank;
    int signal;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const KillCase kKills[] = {
    {"worker_killed", 2, SIGKILL},
    {"worker_crashes", 1, SIGSEGV},
    {"writer_terminated", 0, SIGTERM},
};

class MpiKill : public ::testing::TestWithParam<KillCase> {};

// Whether one of the processes holds a file of `dir` open: rank 0's
// picture, which has no name in the folder while it is written.
bool writes_into(const std::vector<int>& pids, const std::string& dir) {
    for (int pid : pids) {
        std::error_code error;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            std::error_code unread;
            if (fs::read_symlink(e.path(), unread).string().rfind(dir, 0) == 0 && !unread) return true;
        }
    }
    return false;
}

// A render far longer than the test: the rank is hit once rank 0 writes
// the picture.
TEST_P(MpiKill, EndsTheJobWithAnErrorAndNoFile) {
    const KillCase& c = GetParam();
    ScratchDir dir;
    const Args args{"render", "--size", "6000x6000", "--iterations", "30000", "--threads", "1", "-q",
                    "-o", dir.file("big.png")};
    bool hit = false;
    const JobRun run = run_job(under_mpirun(4, args), 60, [&](int launcher) {
        if (dir.entries().empty() && !writes_into(ranks_of(launcher, 0), dir.file(""))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int pid : ranks_of(launcher, c.rank)) hit = kill(pid, c.signal) == 0 || hit;
        return !hit;
    });
    ASSERT_TRUE(hit) << "the rank was never found: " << run.err;
    ASSERT_FALSE(run.timed_out);
    EXPECT_NE(run.status, 0);
    // No picture, whole or partial. (Where the file system cannot keep a
    // file unnamed, mpirun's SIGKILL a second after its SIGTERM can leave a
    // rank's hidden temporary file.)
    for (const std::string& name : dir.entries()) EXPECT_EQ(name.rfind(".tavrin-", 0), 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(Kills, MpiKill, ::testing::ValuesIn(kKills),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
