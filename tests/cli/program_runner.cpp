/*
 * Runs the program as a child process and hands back its exit status and everything it printed.
 * Standard output and error go to two temporary files, which are read and deleted after the child
 * has ended, so a long output cannot block it as a full pipe would. The scratch directory is
 * created under a unique name and removed with its contents by its destructor.
 */
#include "program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

std::string slurp_and_remove(const std::string& path) {
    std::string text = read_file(path);
    std::remove(path.c_str());
    return text;
}

}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProgramRun run_tavrin(const std::vector<std::string>& args, int interrupt_after_ms) {
    char out_path[] = "/tmp/tavrin-cli-out-XXXXXX";
    char err_path[] = "/tmp/tavrin-cli-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot create capture files");

    std::vector<std::string> argv_text{TAVRIN_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in argv_text, which must neither grow nor go away before
    // the spawn.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv_text[0]);

    // A negative delay means no interrupt; zero sends one at once.
    if (interrupt_after_ms >= 0) {
        usleep(static_cast<useconds_t>(interrupt_after_ms) * 1000);
        kill(pid, SIGINT);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ProgramRun run;
    // Follows the shell's convention: a child ended by SIGINT, signal 2, yields 130.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = slurp_and_remove(out_path);
    run.err = slurp_and_remove(err_path);
    return run;
}

ScratchDir::ScratchDir() {
    char name[] = "/tmp/tavrin-cli-test-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot create a scratch directory");
    path_ = name;
}

ScratchDir::~ScratchDir() { std::filesystem::remove_all(path_); }

std::vector<std::string> ScratchDir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename());
    return names;
}
