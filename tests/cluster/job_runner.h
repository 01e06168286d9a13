// Runs the tavrin program alone or under a real mpirun, each run bounded in
// time: a run that outlives its bound is killed with its whole process
// group and reported as such.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct JobRun {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
    std::string out;
    std::string err;
};

// `program` args..., alone.
std::vector<std::string> alone(const std::vector<std::string>& args);
// mpirun -n RANKS --oversubscribe (--allow-run-as-root when root) program args...
std::vector<std::string> under_mpirun(int ranks, const std::vector<std::string>& args);

// mpirun -n N1 ... program ARGS1 : -n N2 program ARGS2 ...: ranks started
// with arguments of their own.
struct RankGroup {
    int ranks;
    std::vector<std::string> args;
};
std::vector<std::string> under_mpirun(const std::vector<RankGroup>& groups);

// Runs argv; `while_running(pid)` is called every 20 ms until it returns
// false or the run ends. `path`, when given, is the run's PATH.
JobRun run_job(const std::vector<std::string>& argv, int timeout_seconds,
               const std::function<bool(int pid)>& while_running = nullptr, const char* path = nullptr);

// The processes whose environment says they are rank `rank` of an Open MPI
// job started by the process `launcher`.
std::vector<int> ranks_of(int launcher, int rank);

// Occurrences of `needle` in `text`.
int count_of(const std::string& text, const std::string& needle);
