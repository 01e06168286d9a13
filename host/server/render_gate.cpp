/*
 * Hands out slots in arrival order: enter() takes its weight at once, or queues a ticket and
 * sleeps until that ticket is first and enough slots are free. The Pass it fills returns them when
 * destroyed. One mutex guards all the state that changes, and each wake-up goes to all waiters,
 * since only the front ticket can be granted.
 */
#include "server/render_gate.h"

#include <algorithm>

namespace tavrin::host {

RenderGate::RenderGate(int slots, int queue) : slots_(std::max(1, slots)), queue_(std::max(0, queue)), free_(slots_) {}

RenderGate::Pass::~Pass() {
    if (gate_ != nullptr) gate_->release(weight_);
}

RenderGate::Outcome RenderGate::enter(int weight, Clock::time_point deadline, Pass& pass, bool counted) {
    weight = std::clamp(weight, 1, slots_);
    std::unique_lock lock(mutex_);
    if (stopping_) return Outcome::Stopping;
    // Free slots alone are not enough: with 2 free and a waiter needing 3, a newcomer of weight 1
    // must queue, or heavy requests could starve.
    if (waiting_.empty() && free_ >= weight) {
        free_ -= weight;
    } else {
        if (!counted && static_cast<int>(waiting_.size()) >= queue_) return Outcome::QueueFull;
        const uint64_t ticket = next_ticket_++;
        waiting_.push_back(ticket);
        const bool turn = changed_.wait_until(lock, deadline, [&] {
            return stopping_ || (waiting_.front() == ticket && free_ >= weight);
        });
        if (!turn || stopping_) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
            // The next in line may now be at the front.
            changed_.notify_all();
            return stopping_ ? Outcome::Stopping : Outcome::TimedOut;
        }
        waiting_.pop_front();
        free_ -= weight;
        // The new front may fit in what is left.
        changed_.notify_all();
    }
    pass.gate_ = this;
    pass.weight_ = weight;
    return Outcome::Granted;
}

void RenderGate::release(int weight) {
    {
        std::lock_guard lock(mutex_);
        free_ += weight;
    }
    changed_.notify_all();
}

void RenderGate::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

int RenderGate::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiting_.size());
}

bool RenderGate::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

}  // namespace tavrin::host
