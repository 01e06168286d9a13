// The bound on concurrent renders: `slots` threads render at once and at
// most `queue` requests wait for them, first come first served. A request
// that finds the queue full, or waits past its deadline, is turned away at
// once rather than piling up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tavrin::host {

class RenderGate {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Granted, QueueFull, TimedOut, Stopping };

    RenderGate(int slots, int queue);

    // Holds `weight` slots (1 to slots) from a granted enter() until it is
    // destroyed.
    class Pass {
    public:
        Pass() = default;
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        friend class RenderGate;
        RenderGate* gate_ = nullptr;
        int weight_ = 0;
    };

    // `counted`: the request was already counted in a queue of its own, so
    // the bound on waiting requests does not apply to it.
    Outcome enter(int weight, Clock::time_point deadline, Pass& pass, bool counted = false);
    // Wakes every waiter with Stopping and refuses new ones.
    void stop();
    bool stopping() const;

    int slots() const { return slots_; }
    int waiting() const;

private:
    void release(int weight);

    const int slots_;
    const int queue_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int free_;
    bool stopping_ = false;
    uint64_t next_ticket_ = 0;
    std::deque<uint64_t> waiting_;
};

}  // namespace tavrin::host
