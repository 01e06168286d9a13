// Tiles are rendered by a few threads that stay hot, each holding a render
// slot of the gate while it works: a worker that finishes one tile takes
// the next queued one at once, instead of a request's own thread being
// woken for it. The requests' threads only wait for their tile.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/render_gate.h"

namespace tavrin::host {

class TileWorkers {
public:
    // `workers` threads; at most `queue` tiles wait for one.
    TileWorkers(RenderGate& gate, int workers, int queue);
    ~TileWorkers();
    TileWorkers(const TileWorkers&) = delete;
    TileWorkers& operator=(const TileWorkers&) = delete;

    // Runs `job` on a worker holding one slot and waits for it; rethrows
    // what the job threw. Not Granted: the job did not run.
    RenderGate::Outcome run(std::function<void()> job, RenderGate::Clock::time_point deadline);
    // Jobs not started end with Stopping; the workers end.
    void stop();
    // Jobs queued and not yet taken by a worker.
    int waiting();

private:
    struct Job {
        std::function<void()> work;
        RenderGate::Clock::time_point deadline;
        // Counted against the queue here; one an idle worker took at once
        // is counted at the gate instead, if it must wait there.
        bool queued = false;
        RenderGate::Outcome outcome = RenderGate::Outcome::Granted;
        std::exception_ptr error;
        bool done = false;
        std::condition_variable finished;  // one per job: a finish wakes its own request only
    };
    void work();
    void finish(Job& job, RenderGate::Outcome outcome);

    RenderGate& gate_;
    const int queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    int idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tavrin::host
