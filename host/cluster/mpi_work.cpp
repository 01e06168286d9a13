// Whole jobs (an animation's frames) dealt out one at a time: each rank
// asks for the next index with the result of its last, and rank 0 answers
// in arrival order from MPI_ANY_SOURCE.
#include <mpi.h>

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "cluster/cluster.h"
#include "cluster/mpi_job.h"
#include "image/interrupt_cleanup.h"

namespace tavrin::host::cluster {

namespace {

constexpr int kAskTag = 3;    // to the coordinator: int64 last index (-1: none), its result
constexpr int kIndexTag = 4;  // to a rank: int64 index, -1 for no more

void work_for_coordinator(const std::function<int(int64_t)>& job) {
    int64_t ask[2] = {-1, 0};
    for (;;) {
        MPI_Request sent, reply;
        int64_t index = -1;
        MPI_Isend(ask, 2, MPI_INT64_T, 0, kAskTag, to_coordinator(), &sent);
        MPI_Irecv(&index, 1, MPI_INT64_T, 0, kIndexTag, to_workers(), &reply);
        wait_gently(sent);
        wait_gently(reply);
        if (index < 0) return;
        try {
            ask[1] = job(index);
        } catch (const std::exception& e) {
            fail_job(e.what());
        }
        ask[0] = index;
    }
}

}  // namespace

void share_work(int64_t count, const std::function<int(int64_t)>& job,
                const std::function<void(int64_t, int)>& on_done) {
    if (ranks() == 1) {
        for (int64_t i = 0; i < count; ++i) on_done(i, job(i));
        return;
    }
    if (rank() != 0) {
        work_for_coordinator(job);
        return;
    }
    std::thread own = start_worker([&job] { work_for_coordinator(job); });
    int64_t next = 0;
    int stopped = 0;
    while (stopped < ranks()) {
        int arrived = 0;
        MPI_Status status;
        MPI_Iprobe(MPI_ANY_SOURCE, kAskTag, to_coordinator(), &arrived, &status);
        if (!arrived) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        int64_t ask[2];
        MPI_Recv(ask, 2, MPI_INT64_T, status.MPI_SOURCE, kAskTag, to_coordinator(), MPI_STATUS_IGNORE);
        int64_t index = next < count ? next++ : -1;
        if (index < 0) ++stopped;
        MPI_Send(&index, 1, MPI_INT64_T, status.MPI_SOURCE, kIndexTag, to_workers());
        if (ask[0] >= 0 && ask[0] < count) on_done(ask[0], static_cast<int>(ask[1]));
    }
    own.join();
}

}  // namespace tavrin::host::cluster
