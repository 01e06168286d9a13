// Running as one of several ranks of an MPI job. The tavrin program built
// with TAVRIN_MPI starts MPI only when an MPI launcher (mpirun) started
// it; run any other way, and in the plain build, it is a job of one rank
// and everything here does what the single-process program does.
//
// Under mpirun:
// - every rank parses the same command line and checks the settings; a
//   fault is reported once, by the lowest rank that found it, and every
//   rank stops with its status before any work (check_together);
// - a picture's tiles are dealt out by rank 0 in small batches to every
//   render thread of every rank (rank 0's own too) as each asks for more,
//   and rank 0 alone writes the file, in row order, holding only a ring of
//   rows; its bytes equal the single-process render's;
// - a failure during the work removes rank 0's temporary file and ends
//   the whole job through MPI_Abort; a rank that is killed ends it too
//   (mpirun stops the others with SIGTERM, whose clean-up removes their
//   temporary files), so no partial picture is left. mpirun follows with
//   SIGKILL a second later, which a picture still being written survives
//   too: it has no name until complete (see image/output_file.h);
// - the frames of an animation are dealt out whole, one at a time, each
//   written by the rank that rendered it (share_work);
// - progress and summaries come from rank 0 only;
// - every rank must have been started with the same arguments: the others
//   stop at once when they differ (same_arguments_as_rank_0);
// - Open MPI gives each rank a terminal for its standard output and copies
//   it, as text, to its own: a picture meant for standard output is written
//   by rank 0 into mpirun's own output (opened through /proc, where mpirun
//   is its parent), so it arrives whole and its faults reach the rank.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "render/render_job.h"
#include "settings/settings.h"

namespace tavrin::host::cluster {

// MPI for the lifetime of main(), when a launcher started the process.
class Session {
public:
    Session(int& argc, char**& argv);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

int rank();   // 0 without MPI
int ranks();  // 1 without MPI
// Whether this rank prints messages, help and summaries: rank 0.
inline bool reports() { return rank() == 0; }

// Render threads when --threads is not given: the CPUs this process may
// use (usable_cpus); under mpirun, this rank's share of those of the ranks
// on its machine.
int default_threads();

// Thrown on the ranks that stay silent when another rank reported the fault
// that stops them all.
struct SilentFailure {
    int status;
};

// Under mpirun, whether this rank goes on: every rank must have been
// started with rank 0's arguments, or they would part ways at the first
// fault one of them meets alone (and wait for each other forever). When
// they differ, the other ranks stop at once (false: status 2, silently) and
// rank 0 goes on alone to say so: its own fault in parsing if it has one,
// else its first check_together names the rank that differs.
bool same_arguments_as_rank_0(int argc, char** argv);

// Runs `checks` on every rank and waits for all: if any rank's checks threw,
// the lowest such rank rethrows its exception and every other rank throws
// SilentFailure with the same exit status (2 for a UsageError, else 1).
void check_together(const std::function<void()>& checks);

// Renders `s` into options.output: the single-process render on one rank,
// the tiles shared among the ranks on several. options.threads is this
// rank's own thread count.
void render_picture(const RenderSettings& s, const RunOptions& options);

// Runs job(i) once for every i below count and calls on_done(i, its
// result) on rank 0 as each finishes. On one rank they run in order; under
// mpirun rank 0 hands out one index at a time to each rank as it finishes
// its last (rank 0 works too, on a thread beside the dealing). A job that
// throws ends the whole job through fail_job: it must leave nothing behind.
void share_work(int64_t count, const std::function<int(int64_t)>& job,
                const std::function<void(int64_t, int)>& on_done);

// Prints "tavrin: MESSAGE" (naming the rank when there are several) and ends
// the job: MPI_Abort under MPI, exit otherwise. Temporary files must have
// been removed by the caller.
[[noreturn]] void fail_job(const std::string& message, int status = 1);

}  // namespace tavrin::host::cluster
