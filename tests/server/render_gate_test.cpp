// The render queue: slots by weight, first come first served, a bounded
// wait and a bounded queue.
#include <gtest/gtest.h>

#include <thread>

#include "server/render_gate.h"
#include "gate_clock.h"

namespace {

using tavrin::host::RenderGate;
using Outcome = RenderGate::Outcome;


void wait_for_waiters(const RenderGate& gate, int n) {
    for (int i = 0; i < 2000 && gate.waiting() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(gate.waiting(), n);
}

TEST(RenderGate, NoQueueRefusesAtOnceWhenTheSlotsAreTaken) {
    RenderGate gate(2, 0);
    RenderGate::Pass a, b, c;
    EXPECT_EQ(gate.enter(1, in_ms(1000), a), Outcome::Granted);
    EXPECT_EQ(gate.enter(1, in_ms(1000), b), Outcome::Granted);
    const auto before = RenderGate::Clock::now();
    EXPECT_EQ(gate.enter(1, in_ms(5000), c), Outcome::QueueFull);
    EXPECT_LT(RenderGate::Clock::now() - before, std::chrono::seconds(1));
}

TEST(RenderGate, AWaiterIsLetInWhenASlotComesFreeAndGivesUpAtItsDeadline) {
    RenderGate gate(1, 1);
    auto held = std::make_unique<RenderGate::Pass>();
    ASSERT_EQ(gate.enter(1, in_ms(1000), *held), Outcome::Granted);
    RenderGate::Pass late;
    EXPECT_EQ(gate.enter(1, in_ms(20), late), Outcome::TimedOut);
    EXPECT_EQ(gate.waiting(), 0);

    Outcome waited = Outcome::QueueFull;
    std::thread waiter([&] {
        RenderGate::Pass pass;
        waited = gate.enter(1, in_ms(10000), pass);
    });
    wait_for_waiters(gate, 1);
    RenderGate::Pass third;
    EXPECT_EQ(gate.enter(1, in_ms(1000), third), Outcome::QueueFull);  // the one place is taken
    held.reset();
    waiter.join();
    EXPECT_EQ(waited, Outcome::Granted);
}

TEST(RenderGate, ALightRequestDoesNotOvertakeAHeavyOneInLine) {
    RenderGate gate(4, 4);
    auto held = std::make_unique<RenderGate::Pass>();
    ASSERT_EQ(gate.enter(3, in_ms(1000), *held), Outcome::Granted);
    Outcome heavy = Outcome::QueueFull;
    std::thread waiter([&] {
        RenderGate::Pass pass;
        heavy = gate.enter(2, in_ms(10000), pass);
    });
    wait_for_waiters(gate, 1);
    // One slot is free, but the heavy request came first.
    RenderGate::Pass light;
    EXPECT_EQ(gate.enter(1, in_ms(30), light), Outcome::TimedOut);
    held.reset();
    waiter.join();
    EXPECT_EQ(heavy, Outcome::Granted);
    // Weights above the slots take them all.
    RenderGate::Pass all, none;
    EXPECT_EQ(gate.enter(100, in_ms(1000), all), Outcome::Granted);
    EXPECT_EQ(gate.enter(1, in_ms(10), none), Outcome::TimedOut);
}

TEST(RenderGate, StopWakesEveryWaiter) {
    RenderGate gate(1, 8);
    RenderGate::Pass held;
    ASSERT_EQ(gate.enter(1, in_ms(1000), held), Outcome::Granted);
    std::vector<Outcome> outcomes(3, Outcome::Granted);
    std::vector<std::thread> waiters;
    for (auto& o : outcomes)
        waiters.emplace_back([&gate, &o] {
            RenderGate::Pass pass;
            o = gate.enter(1, in_ms(20000), pass);
        });
    wait_for_waiters(gate, 3);
    gate.stop();
    for (auto& t : waiters) t.join();
    for (Outcome o : outcomes) EXPECT_EQ(o, Outcome::Stopping);
    RenderGate::Pass after;
    EXPECT_EQ(gate.enter(1, in_ms(1000), after), Outcome::Stopping);
}

}  // namespace
