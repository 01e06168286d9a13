// The plain build: a job of one rank, no MPI anywhere.
#include <cstdio>
#include <cstdlib>

#include "cluster/cluster.h"
#include "render/usable_cpus.h"

namespace tavrin::host::cluster {

Session::Session(int&, char**&) {}
Session::~Session() = default;

int rank() { return 0; }
int ranks() { return 1; }

int default_threads() { return usable_cpus(); }

// One rank has no other argument list to differ from, so neither parameter is read.
bool same_arguments_as_rank_0(int, char**) { return true; }

void check_together(const std::function<void()>& checks) { checks(); }

void render_picture(const RenderSettings& s, const RunOptions& options) { run_render(s, options); }

// Runs on the calling thread in index order, passing each result to on_done before the next job
// starts. An exception from job goes straight to the caller.
void share_work(int64_t count, const std::function<int(int64_t)>& job,
                const std::function<void(int64_t, int)>& on_done) {
    for (int64_t i = 0; i < count; ++i) on_done(i, job(i));
}

// std::exit does not unwind the stack, so destructors of the callers' locals do not run.
void fail_job(const std::string& message, int status) {
    std::fprintf(stderr, "tavrin: %s\n", message.c_str());
    std::exit(status);
}

}  // namespace tavrin::host::cluster
