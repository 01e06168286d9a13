// The tile workers: jobs run on hot threads that hold a render slot, a
// bounded queue in front of them, deadlines and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "server/render_gate.h"
#include "gate_clock.h"
#include "server/tile_workers.h"

namespace {

using tavrin::host::RenderGate;
using tavrin::host::TileWorkers;
using Outcome = RenderGate::Outcome;


TEST(TileWorkers, RunsJobsOnItsThreadsAndPassesTheirErrorsBack) {
    RenderGate gate(2, 4);
    TileWorkers workers(gate, 2, 4);
    std::thread::id ran_on;
    EXPECT_EQ(workers.run([&] { ran_on = std::this_thread::get_id(); }, in_ms(5000)), Outcome::Granted);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_THROW(workers.run([] { throw std::runtime_error("no memory"); }, in_ms(5000)), std::runtime_error);
    // Still working after a job failed.
    int answer = 0;
    EXPECT_EQ(workers.run([&] { answer = 42; }, in_ms(5000)), Outcome::Granted);
    EXPECT_EQ(answer, 42);
}

TEST(TileWorkers, AFullQueueRefusesAtOnceAndStopEndsWhatWaits) {
    RenderGate gate(1, 0);
    TileWorkers workers(gate, 1, 1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false};
    auto busy = std::async(std::launch::async, [&] {
        return workers.run([&] {
            started = true;
            released.wait();
        }, in_ms(20000));
    });
    for (int i = 0; i < 5000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(started);
    // One may wait; the next is refused without waiting.
    auto waiting = std::async(std::launch::async, [&] { return workers.run([] {}, in_ms(20000)); });
    // However the test ends, the busy job ends first.
    struct Release {
        std::promise<void>& promise;
        bool done = false;
        ~Release() {
            if (!done) promise.set_value();
        }
    } guard{release};
    for (int i = 0; i < 5000 && workers.waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(workers.waiting(), 1);
    EXPECT_EQ(workers.run([] {}, in_ms(20000)), Outcome::QueueFull);
    workers.stop();
    EXPECT_EQ(waiting.get(), Outcome::Stopping);
    guard.done = true;
    release.set_value();
    EXPECT_EQ(busy.get(), Outcome::Granted);
    EXPECT_EQ(workers.run([] {}, in_ms(1000)), Outcome::Stopping);
}

// With no queue anywhere, an idle worker's tile behind a picture is turned
// away at once rather than waiting for the picture's slot.
TEST(TileWorkers, WithoutAQueueATileBehindAPictureIsRefusedAtOnce) {
    RenderGate gate(1, 0);
    TileWorkers workers(gate, 1, 0);
    RenderGate::Pass picture;
    ASSERT_EQ(gate.enter(1, in_ms(1000), picture), Outcome::Granted);
    bool ran = false;
    const auto asked = RenderGate::Clock::now();
    EXPECT_EQ(workers.run([&] { ran = true; }, in_ms(20000)), Outcome::QueueFull);
    EXPECT_LT(RenderGate::Clock::now() - asked, std::chrono::seconds(10));
    EXPECT_FALSE(ran);
}

TEST(TileWorkers, ATileBehindAPictureGivesUpAtItsDeadline) {
    RenderGate gate(1, 4);
    TileWorkers workers(gate, 1, 4);
    RenderGate::Pass picture;
    ASSERT_EQ(gate.enter(1, in_ms(1000), picture), Outcome::Granted);
    bool ran = false;
    EXPECT_EQ(workers.run([&] { ran = true; }, in_ms(30)), Outcome::TimedOut);
    EXPECT_FALSE(ran);
}

}  // namespace
