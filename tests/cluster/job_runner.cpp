/*
 * Builds argument lists for the program, runs them as child processes with captured output, and
 * finds ranks of a running job through /proc. The argv builders only assemble words; run_job
 * starts the process, polls it until it ends or its time is up, and then turns the wait status and
 * two temporary files into a JobRun. The callback that run_job calls while polling gets the
 * child's pid, which ranks_of accepts as the launcher to search under.
 */
#include "job_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::string take_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    return text.str();
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::vector<std::string> alone(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TAVRIN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> under_mpirun(int ranks, const std::vector<std::string>& args) {
    std::vector<std::string> argv{MPIRUN_PROGRAM, "-n", std::to_string(ranks), "--oversubscribe"};
    if (geteuid() == 0) argv.push_back("--allow-run-as-root");
    argv.push_back(TAVRIN_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> under_mpirun(const std::vector<RankGroup>& groups) {
    std::vector<std::string> argv{MPIRUN_PROGRAM, "--oversubscribe"};
    if (geteuid() == 0) argv.push_back("--allow-run-as-root");
    for (const RankGroup& g : groups) {
        // Comparing addresses singles out the first group, so the colon goes only between groups:
        // {1, A} and {2, B} give "-n 1 program A : -n 2 program B" after the shared options.
        if (&g != &groups.front()) argv.push_back(":");
        argv.insert(argv.end(), {"-n", std::to_string(g.ranks), TAVRIN_PROGRAM});
        argv.insert(argv.end(), g.args.begin(), g.args.end());
    }
    return argv;
}

JobRun run_job(const std::vector<std::string>& argv_text, int timeout_seconds,
               const std::function<bool(int)>& while_running, const char* path) {
    // mkstemp writes the chosen name over the X's, so these must be writable arrays; the final
    // names are used again to read the files back.
    char out_path[] = "/tmp/tavrin-job-out-XXXXXX";
    char err_path[] = "/tmp/tavrin-job-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot create capture files");
    // posix_spawn wants mutable char pointers. They point into these strings, so the copy must
    // stay unchanged until the spawn is done.
    std::vector<std::string> copy = argv_text;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, to kill it whole
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> env_text;
    // The inherited PATH is dropped only when a replacement is given, so the child never sees
    // both.
    for (char** e = environ; *e != nullptr; ++e)
        if (path == nullptr || std::strncmp(*e, "PATH=", 5) != 0) env_text.emplace_back(*e);
    if (path != nullptr) env_text.push_back(std::string("PATH=") + path);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program; the replaced
    // PATH affects only what the child itself looks up.
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out_fd);
    close(err_fd);
    if (spawned != 0) throw std::runtime_error("cannot start " + copy[0]);

    JobRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool watching = static_cast<bool>(while_running);
    int wstatus = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            run.timed_out = true;
            // Group 0 above made the child's pid its group id, so the negative pid reaches the
            // descendants still in that group. The blocking wait then reaps the child and fills
            // wstatus.
            kill(-pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
        // Once the callback returns false it is not called again. It runs inside this loop, so a
        // slow callback delays the deadline check.
        if (watching) watching = while_running(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = take_file(out_path);
    run.err = take_file(err_path);
    return run;
}

// Only direct children of the launcher are considered, matched by their parent pid.
std::vector<int> ranks_of(int launcher, int rank) {
    std::vector<int> found;
    const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ended since the listing yields empty text, fails to parse and is skipped.
        std::istringstream stat(read_text(entry.path() / "stat"));
        std::string field;
        int parent = -1;
        // pid (comm) state ppid: comm holds no blanks for these programs.
        if (!(stat >> field >> field >> field >> parent) || parent != launcher) continue;
        const std::string env = read_text(entry.path() / "environ");
        // Entries in environ end with a NUL byte. Comparing the whole entry keeps rank 1 from
        // matching rank 10.
        size_t at = 0;
        for (size_t end; (end = env.find('\0', at)) != std::string::npos; at = end + 1)
            if (env.compare(at, end - at, wanted) == 0) found.push_back(std::stoi(name));
    }
    return found;
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search resumes after each match, so overlapping ones are not counted: "aa" occurs once
    // in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}
