#include "server/tile_workers.h"

#include <algorithm>

namespace tavrin::host {

TileWorkers::TileWorkers(RenderGate& gate, int workers, int queue) : gate_(gate), queue_(std::max(0, queue)) {
    for (int w = 0; w < std::max(1, workers); ++w) threads_.emplace_back([this] { work(); });
}

TileWorkers::~TileWorkers() {
    stop();
    for (auto& t : threads_) t.join();
}

RenderGate::Outcome TileWorkers::run(std::function<void()> work, RenderGate::Clock::time_point deadline) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->deadline = deadline;
    std::unique_lock lock(mutex_);
    if (stopping_) return RenderGate::Outcome::Stopping;
    // Idle workers take jobs at once: only the rest wait.
    if (static_cast<int>(jobs_.size()) >= idle_ + queue_) return RenderGate::Outcome::QueueFull;
    job->queued = static_cast<int>(jobs_.size()) >= idle_;
    jobs_.push_back(job);
    wake_.notify_one();
    job->finished.wait(lock, [&] { return job->done; });
    if (job->error) std::rethrow_exception(job->error);
    return job->outcome;
}

void TileWorkers::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& job : jobs_) {
        job->outcome = RenderGate::Outcome::Stopping;
        job->done = true;
        job->finished.notify_all();
    }
    jobs_.clear();
    wake_.notify_all();
}

int TileWorkers::waiting() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(jobs_.size());
}

void TileWorkers::finish(Job& job, RenderGate::Outcome outcome) {
    std::lock_guard lock(mutex_);
    job.outcome = outcome;
    job.done = true;
    job.finished.notify_all();
}

void TileWorkers::work() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (RenderGate::Clock::now() > job->deadline) {
            finish(*job, RenderGate::Outcome::TimedOut);
            continue;
        }
        // In line with the pictures for a slot. A job queued here was
        // counted then; one taken at once waits at the gate only where its
        // queue has room, so with no queue a tile behind a picture is
        // refused at once instead of waiting for it.
        RenderGate::Pass pass;
        const RenderGate::Outcome admitted = gate_.enter(1, job->deadline, pass, job->queued);
        if (admitted == RenderGate::Outcome::Granted) {
            try {
                job->work();
            } catch (...) {
                job->error = std::current_exception();
            }
        }
        finish(*job, admitted);
    }
}

}  // namespace tavrin::host
