// Workers leave the interrupting signals to the thread that names files,
// and keep SIGPIPE for their own writes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include "image/interrupt_cleanup.h"

namespace {

sigset_t mask_of_this_thread() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

TEST(WorkerSignals, WorkersHoldTheInterruptsAndTheStarterKeepsItsMask) {
    const sigset_t before = mask_of_this_thread();
    sigset_t in_worker;
    std::thread worker = tavrin::host::start_worker([&] { in_worker = mask_of_this_thread(); });
    worker.join();
    for (int s : {SIGINT, SIGTERM, SIGHUP}) EXPECT_EQ(sigismember(&in_worker, s), 1) << s;
    EXPECT_EQ(sigismember(&in_worker, SIGPIPE), sigismember(&before, SIGPIPE));
    const sigset_t after = mask_of_this_thread();
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << s;
}

}  // namespace
