#pragma once
// The one cancellation type of the core. A token ends when it is cancelled,
// when its parent ends, or when its own deadline passes. Blocking waits use
// `deadline()` as an upper bound for their own limit and register a stop
// callback (closing a socket, killing a process, notifying a condition
// variable) that wakes them when the token is cancelled.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qh {

using Clock = std::chrono::steady_clock;

class CancelToken {
  public:
    // A root token: ends only when cancelled.
    CancelToken();

    // A child that ends with this token or after `timeout`, whichever is first.
    CancelToken withTimeout(Clock::duration timeout) const;
    // A child that ends with this token or when cancelled itself.
    CancelToken child() const;

    // Ends this token and every descendant; runs their stop callbacks.
    void cancel() const;
    // Cancelled, or the deadline (own or inherited) has passed.
    [[nodiscard]] bool ended() const;
    // Whether cancel() reached this token, directly or through a parent.
    [[nodiscard]] bool cancelled() const;
    // Whether the deadline (own or inherited) has passed.
    [[nodiscard]] bool deadlinePassed() const;
    // The earliest deadline along the chain, if any.
    std::optional<Clock::time_point> deadline() const;
    // The earlier of `limit` and the deadline.
    Clock::time_point boundedBy(Clock::time_point limit) const;

    // Runs `callback` once when the token is cancelled (at once if it already
    // is). Destroying the registration removes the callback and waits for a
    // run in progress on another thread, so captured objects stay valid.
    class Registration {
      public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

        struct State; // shared with the token; opaque

      private:
        friend class CancelToken;
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
        void release();
    };
    [[nodiscard]] Registration onCancel(std::function<void()> callback) const;
    // As onCancel, but never runs `callback` on this thread: when the token is
    // already cancelled it returns nothing and the callback is dropped.
    [[nodiscard]] std::optional<Registration> onLaterCancel(std::function<void()> callback) const;

    // Waits on `cv` (with `lock` held on entry and exit) until `done()` holds,
    // the token ends, or `limit` passes. Returns the final value of `done()`.
    template <class Pred>
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point limit,
                   Pred done) const {
        // The wake-up takes the caller's mutex (so it cannot slip in between a
        // check and the wait); so it is never run on this thread, which holds
        // that mutex, and it is removed only after the mutex is released.
        std::mutex* mu = lock.mutex();
        auto reg = onLaterCancel([mu, &cv] {
            { std::lock_guard guard(*mu); }
            cv.notify_all();
        });
        const auto until = boundedBy(limit);
        while (reg && !done() && !ended() && Clock::now() < until)
            cv.wait_until(lock, until);
        const bool result = done();
        lock.unlock();
        reg.reset();
        lock.lock();
        return result;
    }

    struct State; // opaque

  private:
    explicit CancelToken(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace qh
