/*
 * Forks and executes the tavrin program with its output going to two temporary files, waits for it
 * to end, then returns their text and its status. Both overloads of run_tavrin end in the one
 * taking a Launch, whose settings the child applies between fork and execve. The child reports a
 * failed step as an exit status: 126 for most of the setup, kNoFilter for the fsync filter, 127
 * when execve itself fails.
 */
#include "program_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kArch = 0;
#endif

// From here on, and in what this process executes, fsync fails with EIO.
bool make_fsync_fail() {
    if (kArch == 0) return false;
    // Each jump gives the number of instructions to skip. A call from another architecture is
    // allowed, since its numbers mean other calls; otherwise SYS_fsync falls through to the EIO
    // return, and a different number skips over it to the final allow.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

ProgramRun run_tavrin(const std::vector<std::string>& args, int interrupt_after_ms) {
    Launch launch;
    launch.signal_after_ms = interrupt_after_ms;
    return run_tavrin(args, launch);
}

ProgramRun run_tavrin(const std::vector<std::string>& args, const Launch& launch) {
    char out_path[] = "/tmp/tavrin-cli-out-XXXXXX";
    char err_path[] = "/tmp/tavrin-cli-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot create capture files");

    std::vector<std::string> argv_text{TAVRIN_PROGRAM};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of argv_text, which must stay unchanged until execve.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const bool drop_root = launch.as_nobody && geteuid() == 0;
    // Only what is safe between fork and exec runs in the child.
    const pid_t pid = fork();
    if (pid == 0) {
        // setsid comes first because only a session leader can take a controlling terminal.
        if (launch.controlling_terminal && (setsid() < 0 || ioctl(launch.stdout_fd, TIOCSCTTY, 0) != 0)) _exit(126);
        dup2(launch.stdout_fd >= 0 ? launch.stdout_fd : out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        // Whatever this process was started ignoring, the program is not.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
        // Comes after the defaults so that it wins; an ignored signal stays ignored across execve.
        for (int s : launch.ignored) signal(s, SIG_IGN);
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(126);
        // Groups go before the user: once setuid has given up root, the other two calls would
        // fail.
        if (drop_root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        if (launch.fsync_fails && !make_fsync_fail()) _exit(kNoFilter);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
    if (pid < 0) throw std::runtime_error("cannot start " + argv_text[0]);

    if (launch.signal_after_ms >= 0) {
        usleep(static_cast<useconds_t>(launch.signal_after_ms) * 1000);
        // Sent before waitpid, while a child that has already ended still holds its pid.
        kill(pid, launch.signal);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ProgramRun run;
    // A run ended by SIGINT, signal 2, gives 130.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = slurp_and_remove(out_path);
    run.err = slurp_and_remove(err_path);
    return run;
}

