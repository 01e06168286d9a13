#include <mpi.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "cluster/cluster.h"
#include "cluster/mpi_job.h"
#include "render/usable_cpus.h"
#include "settings/usage_error.h"
#include "settings/value_parsing.h"

namespace tavrin::host::cluster {

namespace {

bool g_running = false;
int g_rank = 0;
int g_ranks = 1;
int g_default_threads = 1;
MPI_Comm g_to_coordinator = MPI_COMM_NULL;
MPI_Comm g_to_workers = MPI_COMM_NULL;
// Rank 0 alone, when the ranks were started with other arguments: what its
// first check says instead of meeting the others.
std::string g_arguments_differ;

// Set by mpirun (Open MPI), or by PMI/PMIx launchers (srun, hydra).
bool started_by_launcher() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"})
        if (std::getenv(name) != nullptr) return true;
    return false;
}

// A peer that died is often found by MPI itself before mpirun stops this
// rank; MPI's own way out would leave the temporary files. Ending by
// SIGTERM runs the clean-up that every output file registered.
extern "C" void on_mpi_error(MPI_Comm*, int* code, ...) {
    char text[MPI_MAX_ERROR_STRING] = "";
    int length = 0;
    MPI_Error_string(*code, text, &length);
    std::fprintf(stderr, "tavrin: rank %d: the MPI job failed (%s)\n", g_rank, text);
    std::fflush(stderr);
    std::raise(SIGTERM);
    std::_Exit(1);
}

// This rank's share of what the ranks on its machine may use: each CPU its
// affinity allows counts 1/k where k ranks may use it (a rank bound to its
// own cores has them all, unbound ranks share every core), and the cgroup
// quota, which the ranks of one machine are taken to share, counts 1/n of
// n ranks. Collective over `local`, so it runs once, at the start.
int share_of_machine(MPI_Comm local) {
    int local_ranks = 1;
    MPI_Comm_size(local, &local_ranks);
    const std::vector<int> mine = affinity_cpus();
    int width = mine.back() + 1;
    MPI_Allreduce(MPI_IN_PLACE, &width, 1, MPI_INT, MPI_MAX, local);
    std::vector<unsigned char> mask(static_cast<size_t>(width), 0);
    for (int cpu : mine) mask[static_cast<size_t>(cpu)] = 1;
    std::vector<unsigned char> masks(mask.size() * static_cast<size_t>(local_ranks));
    MPI_Allgather(mask.data(), width, MPI_UNSIGNED_CHAR, masks.data(), width, MPI_UNSIGNED_CHAR, local);
    double share = 0.0;
    for (int cpu : mine) {
        int holders = 0;
        for (int r = 0; r < local_ranks; ++r) holders += masks[static_cast<size_t>(r) * mask.size() + cpu];
        share += 1.0 / holders;
    }
    // Sums of 1/k may fall a rounding short of the whole number they make.
    int threads = static_cast<int>(std::floor(share + 1e-9));
    if (const std::optional<double> limit = cgroup_cpu_limit())
        threads = std::min(threads, static_cast<int>(std::ceil(std::min(*limit / local_ranks, share))));
    return std::max(1, threads);
}

}  // namespace

Session::Session(int& argc, char**& argv) {
    // Without a launcher MPI is never started, so the program runs exactly
    // as the plain build: no singleton start-up, no MPI messages.
    if (!started_by_launcher()) return;
    int provided = MPI_THREAD_SINGLE;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    g_running = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &g_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &g_ranks);
    if (provided < MPI_THREAD_MULTIPLE && g_ranks > 1) {
        if (g_rank == 0)
            std::fprintf(stderr, "tavrin: this MPI library cannot be called from several threads at once "
                                 "(MPI_THREAD_MULTIPLE), which every rank's render threads need; use Open MPI "
                                 "built with thread support (Debian's openmpi-bin is)\n");
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    MPI_Errhandler handler;
    MPI_Comm_create_errhandler(on_mpi_error, &handler);
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, handler);  // the copies below take it too
    MPI_Errhandler_free(&handler);
    MPI_Comm local;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local);
    g_default_threads = share_of_machine(local);
    MPI_Comm_free(&local);
    MPI_Comm_dup(MPI_COMM_WORLD, &g_to_coordinator);
    MPI_Comm_dup(MPI_COMM_WORLD, &g_to_workers);
}

Session::~Session() {
    if (!g_running) return;
    MPI_Comm_free(&g_to_coordinator);
    MPI_Comm_free(&g_to_workers);
    MPI_Finalize();
}

bool mpi_running() { return g_running; }
int rank() { return g_rank; }
int ranks() { return g_ranks; }
MPI_Comm to_coordinator() { return g_to_coordinator; }
MPI_Comm to_workers() { return g_to_workers; }

int default_threads() { return g_running ? g_default_threads : usable_cpus(); }

void wait_gently(MPI_Request& request) {
    for (int done = 0;;) {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

namespace {

// `text` from rank `root` to every rank.
std::string broadcast_text(std::string text, int root) {
    int64_t size = static_cast<int64_t>(text.size());
    MPI_Bcast(&size, 1, MPI_INT64_T, root, MPI_COMM_WORLD);
    text.resize(static_cast<size_t>(size));
    MPI_Bcast(text.data(), static_cast<int>(size), MPI_CHAR, root, MPI_COMM_WORLD);
    return text;
}

// The words after the program's name, each ended by a NUL.
std::string joined_arguments(int argc, char** argv) {
    std::string words;
    for (int i = 1; i < argc; ++i) words += std::string(argv[i]) + '\0';
    return words;
}

std::string shown_arguments(std::string words) {
    if (!words.empty()) words.pop_back();
    for (char& ch : words)
        if (ch == '\0') ch = ' ';
    std::string shown = "'";
    shown += excerpt(words, 60);
    return shown += "'";
}

}  // namespace

bool same_arguments_as_rank_0(int argc, char** argv) {
    if (!g_running || g_ranks == 1) return true;
    const std::string mine = joined_arguments(argc, argv);
    const std::string first = broadcast_text(mine, 0);
    const int differs = mine == first ? g_ranks : g_rank;
    int lowest = g_ranks;
    MPI_Allreduce(&differs, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (lowest == g_ranks) return true;
    const std::string theirs = broadcast_text(mine, lowest);
    if (g_rank != 0) return false;
    g_arguments_differ = "rank " + std::to_string(lowest) + " was started with other arguments (" +
                         shown_arguments(theirs) + ") than rank 0 (" + shown_arguments(first) +
                         "); every rank of the job must run the same command line";
    return true;
}

void check_together(const std::function<void()>& checks) {
    // The other ranks have left: rank 0 says why, without them.
    if (!g_arguments_differ.empty()) throw UsageError(std::exchange(g_arguments_differ, ""));
    std::exception_ptr error;
    int status = 0;
    try {
        checks();
    } catch (const UsageError&) {
        error = std::current_exception();
        status = kUsageExit;
    } catch (const std::exception&) {
        error = std::current_exception();
        status = kFailureExit;
    }
    if (!g_running) {
        if (error) std::rethrow_exception(error);
        return;
    }
    const int mine = error ? g_rank : g_ranks;
    int first = g_ranks;
    MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first == g_ranks) return;
    MPI_Bcast(&status, 1, MPI_INT, first, MPI_COMM_WORLD);
    if (g_rank == first) std::rethrow_exception(error);
    throw SilentFailure{status};
}

void fail_job(const std::string& message, int status) {
    if (g_ranks > 1) std::fprintf(stderr, "tavrin: rank %d: %s\n", g_rank, message.c_str());
    else std::fprintf(stderr, "tavrin: %s\n", message.c_str());
    std::fflush(stderr);
    if (g_running) MPI_Abort(MPI_COMM_WORLD, status);
    std::exit(status);
}

}  // namespace tavrin::host::cluster
