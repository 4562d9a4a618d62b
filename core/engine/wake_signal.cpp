/*
 * A flag under a mutex wakes waiters: posts made before a take merge into one, and a take that
 * ends ready clears the flag, so one waiter consumes it.
 */
#include "core/engine/internal/wake_signal.hpp"

namespace qh {

void WakeSignal::post() {
    {
        const std::lock_guard lock(mu_);
        if (full_) return;
        full_ = true;
    }
    cv_.notify_all();
}

WaitResult WakeSignal::take(const CancelToken& token, Clock::time_point limit) {
    std::unique_lock lock(mu_);
    const WaitResult result = token.waitUntil(lock, cv_, limit, [this] { return full_; });
    if (result == WaitResult::ready) full_ = false;
    return result;
}

bool WakeSignal::pending() const {
    const std::lock_guard lock(mu_);
    return full_;
}

} // namespace qh
