#pragma once
// The one cancellation type of the core. A token ends when it is cancelled,
// when its parent ends, or when its own deadline passes; a child inherits the
// earliest deadline along its chain.
//
// How waits end. Every blocking wait is bounded both ways by its token:
//  - by time: the wait's own limit is cut to the token's deadline
//    (`boundedBy`), so the wait ends at the deadline by itself;
//  - by cancellation: the wait registers a stop callback (notifying its
//    condition variable, signalling its wake-up descriptor), which `cancel()`
//    runs at once.
// A deadline is a point in time, not an event: nothing runs when it passes, and
// stop callbacks run only on cancellation. A wait that cannot be bounded in
// time (a blocking read without poll, a child process waited for without a
// timeout) is therefore not allowed; use `waitUntil` or `waitForFd`
// (core/base/fd_wait.hpp), which end at the deadline and on cancellation alike
// and say which of the two ended them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qh {

using Clock = std::chrono::steady_clock;

// How a bounded wait ended: its condition holds (ready), its own limit passed
// (limit), the token's deadline passed (deadline; also when it coincides with
// the limit), or the token was cancelled (cancelled).
enum class WaitResult { ready, limit, deadline, cancelled };

class CancelToken {
  public:
    // A root token: ends only when cancelled.
    CancelToken();

    // A child that ends with this token or after `timeout`, whichever is first.
    [[nodiscard]] CancelToken withTimeout(Clock::duration timeout) const;
    // A child that ends with this token or when cancelled itself.
    [[nodiscard]] CancelToken child() const;

    // Ends this token and every descendant; runs their stop callbacks.
    void cancel() const;
    // Cancelled, or the deadline (own or inherited) has passed.
    [[nodiscard]] bool ended() const;
    // Whether cancel() reached this token, directly or through a parent.
    [[nodiscard]] bool cancelled() const;
    // Whether the deadline (own or inherited) has passed.
    [[nodiscard]] bool deadlinePassed() const;
    // The earliest deadline along the chain, if any.
    [[nodiscard]] std::optional<Clock::time_point> deadline() const;
    // The earlier of `limit` and the deadline.
    [[nodiscard]] Clock::time_point boundedBy(Clock::time_point limit) const;
    // Why a wait bounded by `limit` and this token must end now: cancelled,
    // deadline (checked before the limit, so it wins a tie), limit; nothing
    // while the wait may go on.
    [[nodiscard]] std::optional<WaitResult> waitEnd(Clock::time_point limit) const;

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

    // Waits on `cv` (with `lock` held on entry and exit) until `done()` holds
    // (ready), `limit` passes, the deadline passes, or the token is cancelled.
    // `done()` is checked first, so a condition that holds wins over an ended
    // token.
    template <class Pred>
    [[nodiscard]] WaitResult waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                       Clock::time_point limit, Pred done) const {
        // The wake-up takes the caller's mutex (so it cannot slip in between a
        // check and the wait); so it is never run on this thread, which holds
        // that mutex, and it is removed only after the mutex is released.
        std::mutex* mu = lock.mutex();
        auto reg = onLaterCancel([mu, &cv] {
            { std::lock_guard guard(*mu); }
            cv.notify_all();
        });
        const auto until = boundedBy(limit);
        WaitResult result = WaitResult::cancelled;
        for (;;) {
            if (done()) {
                result = WaitResult::ready;
                break;
            }
            if (!reg) break; // cancelled before the wait began
            if (auto end = waitEnd(limit)) {
                result = *end;
                break;
            }
            cv.wait_until(lock, until);
        }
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
