/*
 * Exercises CancelToken: how an end spreads from parent to child, how deadlines combine along a
 * chain, and what registrations and waits do when a cancel arrives from another thread. The
 * waiting tests share one shape: lock a mutex, hand the lock, a condition variable, a limit and a
 * predicate to waitUntil, then compare the WaitResult. Waits that should end early get a limit a
 * minute away, so a lost wake-up shows up as a wrong result.
 */
#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/cancel.hpp"

namespace qh {
namespace {

using namespace std::chrono_literals;

// Far enough that reaching it means a wait missed its wake-up.
Clock::time_point farLimit() {
    return Clock::now() + 60s;
}

TEST(CancelToken, ChildEndsWithParentAndRunsCallbacks) {
    CancelToken root;
    CancelToken child = root.child();
    // The hour-long timeout gives the grandchild a deadline of its own, so the checks below show
    // that cancellation and expiry are reported separately.
    CancelToken grandchild = child.withTimeout(1h);
    int calls = 0;
    // The registration has to be kept in a variable: destroying it removes the callback, and calls
    // would stay 0.
    auto reg = grandchild.onCancel([&] { ++calls; });
    EXPECT_FALSE(grandchild.ended());
    // The cancel has to reach two levels down, and the callback has finished when cancel()
    // returns, as calls is read next without any waiting.
    root.cancel();
    EXPECT_TRUE(child.ended());
    EXPECT_TRUE(grandchild.cancelled());
    EXPECT_FALSE(grandchild.deadlinePassed());
    EXPECT_EQ(calls, 1);
    root.cancel(); // idempotent
    EXPECT_EQ(calls, 1);
    // Registering on a cancelled token runs the callback at once.
    auto late = grandchild.onCancel([&] { ++calls; });
    // One call came from the first root.cancel() and one from this late registration; the repeated
    // cancel added none.
    EXPECT_EQ(calls, 2);
}

TEST(CancelToken, CancellingAChildLeavesTheParent) {
    CancelToken root;
    CancelToken child = root.child();
    child.cancel();
    EXPECT_TRUE(child.ended());
    EXPECT_FALSE(root.ended());
}

TEST(CancelToken, DeadlineIsTheEarliestAlongTheChainAndEndsWithoutCancelling) {
    CancelToken root;
    // A token without a timeout anywhere in its chain has no deadline, so the result must be
    // tested before it is dereferenced.
    EXPECT_FALSE(root.deadline());
    CancelToken shortLived = root.withTimeout(20ms);
    // A child cannot outlive its parent's deadline: one hour asked for under 20 ms still yields
    // the 20 ms time point.
    CancelToken longer = shortLived.withTimeout(1h);
    ASSERT_TRUE(longer.deadline());
    EXPECT_EQ(*longer.deadline(), *shortLived.deadline());
    EXPECT_EQ(longer.boundedBy(Clock::now() + 1h), *shortLived.deadline());

    int calls = 0;
    auto reg = longer.onCancel([&] { ++calls; });
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    // The predicate stays false and the limit is a minute off, which leaves the inherited 20 ms
    // deadline as the expected end.
    EXPECT_EQ(longer.waitUntil(lock, cv, farLimit(), [] { return false; }), WaitResult::deadline);
    EXPECT_TRUE(longer.ended());
    EXPECT_TRUE(longer.deadlinePassed());
    EXPECT_FALSE(longer.cancelled());
    // A passed deadline runs no stop callbacks; a cancellation still does.
    EXPECT_EQ(calls, 0);
    // The token has already ended by its deadline, yet cancelling it still runs the callback,
    // taking calls from 0 to 1.
    longer.cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(root.ended());
}

TEST(CancelToken, WaitUntilSaysWhatEndedIt) {
    struct Case {
        const char* name;
        // Receives a fresh root for each case; the case with a cancelled parent ignores it and
        // builds its own chain.
        std::function<CancelToken(const CancelToken& root)> token;
        // Added to the current time just before the wait, so -1s means the limit has passed on
        // entry.
        Clock::duration limit;
        bool done;
        WaitResult expected;
    };
    // Used by two rows that differ only in the condition: true gives ready, false gives cancelled,
    // so the condition is looked at before the token.
    const auto cancelled = [](const CancelToken& root) {
        CancelToken c = root.child();
        c.cancel();
        return c;
    };
    const Case cases[] = {
        {"condition holds", [](const CancelToken& r) { return r.child(); }, 60s, true, WaitResult::ready},
        {"condition beats an ended token", cancelled, 60s, true, WaitResult::ready},
        {"own limit", [](const CancelToken& r) { return r.child(); }, 20ms, false, WaitResult::limit},
        {"limit already past", [](const CancelToken& r) { return r.child(); }, -1s, false, WaitResult::limit},
        {"deadline", [](const CancelToken& r) { return r.withTimeout(20ms); }, 60s, false,
         WaitResult::deadline},
        {"deadline already past", [](const CancelToken& r) { return r.withTimeout(-1s); }, 60s, false,
         WaitResult::deadline},
        {"deadline of the parent", [](const CancelToken& r) { return r.withTimeout(20ms).child(); }, 60s,
         false, WaitResult::deadline},
        {"cancelled before the wait", cancelled, 60s, false, WaitResult::cancelled},
        {"parent cancelled before the wait",
         [](const CancelToken&) {
             // This handle is destroyed when the lambda returns, so the child must still know of
             // the cancellation without it.
             CancelToken parent;
             CancelToken c = parent.child();
             parent.cancel();
             return c;
         },
         60s, false, WaitResult::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CancelToken root;
        const CancelToken token = c.token(root);
        std::mutex mu;
        std::condition_variable cv;
        std::unique_lock lock(mu);
        EXPECT_EQ(token.waitUntil(lock, cv, Clock::now() + c.limit, [&] { return c.done; }), c.expected);
        // The lock is held again however the wait ended, so a caller may go on using the state it
        // guards.
        EXPECT_TRUE(lock.owns_lock());
    }
    // A limit that coincides with the deadline reports the deadline.
    const CancelToken tied = CancelToken().withTimeout(20ms);
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    EXPECT_EQ(tied.waitUntil(lock, cv, *tied.deadline(), [] { return false; }), WaitResult::deadline);
}

TEST(CancelToken, WaitUntilWakesOnCancelFromAnotherThread) {
    CancelToken root;
    const CancelToken token = root.child();
    std::mutex mu;
    std::condition_variable cv;
    // The first check of the condition happens inside the wait, with the
    // registration in place; the cancel comes after it.
    std::latch waiting(1);
    // This thread neither locks mu nor notifies cv: root.cancel() alone has to wake the waiter.
    std::thread canceller([&] {
        waiting.wait();
        root.cancel();
    });
    bool first = true;
    std::unique_lock lock(mu);
    const WaitResult result = token.waitUntil(lock, cv, farLimit(), [&] {
        // The predicate may run again after a wake-up, but the latch starts at 1 and must not be
        // counted below zero.
        if (first) waiting.count_down();
        first = false;
        return false;
    });
    EXPECT_EQ(result, WaitResult::cancelled);
    lock.unlock();
    canceller.join();
}

TEST(CancelToken, WaitUntilReturnsWhenConditionHolds) {
    CancelToken root;
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::thread setter([&] {
        // Changing the flag under the mutex keeps the change from falling between the waiter's
        // check and its sleep, where the notification would be lost.
        std::lock_guard g(mu);
        ready = true;
        cv.notify_all();
    });
    std::unique_lock lock(mu);
    EXPECT_EQ(root.waitUntil(lock, cv, farLimit(), [&] { return ready; }), WaitResult::ready);
    lock.unlock();
    setter.join();
}

TEST(CancelToken, DestroyedRegistrationNeverRuns) {
    CancelToken root;
    int calls = 0;
    {
        auto reg = root.onCancel([&] { ++calls; });
    }
    root.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(CancelToken, DeregistrationRacingCancelWaitsForARunningCallback) {
    for (int round = 0; round < 200; ++round) {
        CancelToken root;
        // Atomic because the callback may run on the cancelling thread while this one reads the
        // count.
        std::atomic<int> calls = 0;
        // Held by pointer so that reset() can destroy the registration at a chosen moment, while
        // the cancel may be running.
        auto reg = std::make_unique<CancelToken::Registration>(root.onCancel([&calls] { ++calls; }));
        std::thread t([&] { root.cancel(); });
        reg.reset(); // waits for a callback in progress
        const int afterRemoval = calls.load();
        t.join();
        // Once the registration is gone the callback has run to its end or
        // never will.
        EXPECT_EQ(calls.load(), afterRemoval);
        // Either side may win the race: 0 means the removal came first, 1 that the callback did.
        EXPECT_LE(afterRemoval, 1);
    }
}

TEST(CancelToken, CancelRacingTheStartAndEndOfWaitsEndsEveryWaitAsCancelled) {
    for (int round = 0; round < 300; ++round) {
        CancelToken root;
        CancelToken child = root.withTimeout(1h);
        std::mutex mu;
        std::condition_variable cv;
        std::thread canceller([&] {
            // Yielding in every third round shifts the timing, so the cancel meets the wait at
            // different stages.
            if (round % 3 == 0) std::this_thread::yield();
            root.cancel();
        });
        std::unique_lock lock(mu);
        EXPECT_EQ(child.waitUntil(lock, cv, farLimit(), [] { return false; }), WaitResult::cancelled);
        EXPECT_TRUE(lock.owns_lock());
        // Released before the join, so a cancel() still running on the other thread cannot be held
        // up by this mutex.
        lock.unlock();
        canceller.join();
    }
}

} // namespace
} // namespace qh
