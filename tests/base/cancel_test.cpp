#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/cancel.hpp"

namespace qh {

using namespace std::chrono_literals;

TEST(CancelToken, ChildEndsWithParentAndRunsCallbacks) {
    CancelToken root;
    CancelToken child = root.child();
    CancelToken grandchild = child.withTimeout(1h);
    int calls = 0;
    auto reg = grandchild.onCancel([&] { ++calls; });
    EXPECT_FALSE(grandchild.ended());
    root.cancel();
    EXPECT_TRUE(child.ended());
    EXPECT_TRUE(grandchild.ended());
    EXPECT_EQ(calls, 1);
    root.cancel(); // idempotent
    EXPECT_EQ(calls, 1);
    // Registering on an ended token runs the callback at once.
    auto late = grandchild.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

TEST(CancelToken, CancellingAChildLeavesTheParent) {
    CancelToken root;
    CancelToken child = root.child();
    child.cancel();
    EXPECT_TRUE(child.ended());
    EXPECT_FALSE(root.ended());
}

TEST(CancelToken, DeadlineIsTheEarliestAlongTheChain) {
    CancelToken root;
    EXPECT_FALSE(root.deadline());
    CancelToken shortLived = root.withTimeout(50ms);
    CancelToken longer = shortLived.withTimeout(1h);
    ASSERT_TRUE(longer.deadline());
    EXPECT_EQ(*longer.deadline(), *shortLived.deadline());
    const auto far = Clock::now() + 1h;
    EXPECT_EQ(longer.boundedBy(far), *shortLived.deadline());
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(longer.ended());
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

TEST(CancelToken, WaitUntilWakesOnCancelFromAnotherThread) {
    CancelToken root;
    std::mutex mu;
    std::condition_variable cv;
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        root.cancel();
    });
    std::unique_lock lock(mu);
    const auto start = Clock::now();
    const bool done = root.waitUntil(lock, cv, Clock::now() + 1h, [] { return false; });
    EXPECT_FALSE(done);
    EXPECT_LT(Clock::now() - start, 10s);
    lock.unlock();
    canceller.join();
}

TEST(CancelToken, WaitUntilReturnsWhenConditionHolds) {
    CancelToken root;
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        std::lock_guard g(mu);
        ready = true;
        cv.notify_all();
    });
    std::unique_lock lock(mu);
    EXPECT_TRUE(root.waitUntil(lock, cv, Clock::now() + 1h, [&] { return ready; }));
    lock.unlock();
    setter.join();
}

TEST(CancelToken, ConcurrentCancelAndDeregistrationAreSafe) {
    for (int round = 0; round < 200; ++round) {
        CancelToken root;
        auto counter = std::make_unique<std::atomic<int>>(0);
        auto reg = std::make_unique<CancelToken::Registration>(root.onCancel([c = counter.get()] { ++*c; }));
        std::thread t([&] { root.cancel(); });
        reg.reset(); // waits for a callback in progress
        counter.reset();
        t.join();
    }
}

} // namespace qh

namespace qh {

TEST(CancelToken, WaitUntilOnAnEndedTokenReturnsAtOnce) {
    CancelToken root;
    root.cancel();
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    EXPECT_FALSE(root.waitUntil(lock, cv, Clock::now() + std::chrono::hours(1), [] { return false; }));
    EXPECT_TRUE(lock.owns_lock());
}

TEST(CancelToken, CancelRacingTheStartAndEndOfWaitsNeverDeadlocks) {
    for (int round = 0; round < 300; ++round) {
        CancelToken root;
        CancelToken child = root.withTimeout(std::chrono::hours(1));
        std::mutex mu;
        std::condition_variable cv;
        std::thread canceller([&] {
            if (round % 3 == 0) std::this_thread::yield();
            root.cancel();
        });
        std::unique_lock lock(mu);
        child.waitUntil(lock, cv, Clock::now() + std::chrono::hours(1), [] { return false; });
        lock.unlock();
        canceller.join();
    }
}

} // namespace qh
