// Runs the tavrin program as a person would and keeps what it printed.
#pragma once

#include <string>
#include <vector>

#include "scratch_dir.h"

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs the program with `args`; `interrupt_after_ms` >= 0 sends SIGINT then.
ProgramRun run_tavrin(const std::vector<std::string>& args, int interrupt_after_ms = -1);

// A command's arguments with more after them.
inline std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// How to start the program, beyond its arguments.
struct Launch {
    int signal_after_ms = -1;  // >= 0: sends `signal` then
    int signal = 2;            // SIGINT
    int stdout_fd = -1;        // the program's stdout instead of the capture
    // With stdout_fd a terminal: the program runs in a session of its own
    // with it as the controlling terminal, so /dev/tty is that terminal.
    bool controlling_terminal = false;
    bool as_nobody = false;    // when root: as user and group 65534
    std::vector<int> ignored;  // signals the program starts ignoring, as under nohup
    std::string cwd;           // the working directory, if not this one
    // Every fsync fails with EIO, as on a failing disk (a seccomp filter);
    // where no filter can be set, the run ends with status kNoFilter.
    bool fsync_fails = false;
};
inline constexpr int kNoFilter = 125;
ProgramRun run_tavrin(const std::vector<std::string>& args, const Launch& launch);

