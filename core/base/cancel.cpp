/*
 * Spreads a cancellation through shared states, each with a mutex and a map of stop callbacks. A
 * child registers on its parent a callback that cancels the child's own state, so a cancellation
 * travels down on the thread that called cancel(). Deadlines take no part in this: a child copies
 * its parent's at creation, and it is compared with the clock when asked.
 */
#include "core/base/cancel.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

namespace qh {

// Shared by a token and the registrations made on it.
struct CancelToken::Registration::State {
    std::mutex mu;
    std::condition_variable idle;
    bool cancelled = false;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t running = 0; // id of the callback being run, 0 if none
    std::thread::id runner;
};

struct CancelToken::State {
    std::shared_ptr<Registration::State> shared = std::make_shared<Registration::State>();
    std::optional<Clock::time_point> deadline;
    Registration fromParent; // cancels this state when the parent is cancelled
};

namespace {

void cancelShared(const std::shared_ptr<CancelToken::Registration::State>& s) {
    std::unique_lock lock(s->mu);
    // Later calls return here, even while the first still runs callbacks. Registering checks this
    // flag under the same mutex, so no callback is added from now on and the loop ends.
    if (s->cancelled) return;
    s->cancelled = true;
    s->runner = std::this_thread::get_id();
    while (!s->callbacks.empty()) {
        // Taken out of the map before unlocking, a callback runs once, lowest id first. The mutex
        // is free during the call because a callback may take a waiter's mutex or release a
        // registration on this state.
        auto it = s->callbacks.begin();
        auto fn = std::move(it->second);
        s->running = it->first;
        s->callbacks.erase(it);
        lock.unlock();
        fn();
        lock.lock();
        s->running = 0;
        s->idle.notify_all();
    }
}

} // namespace

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}
CancelToken::CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

CancelToken CancelToken::child() const {
    auto st = std::make_shared<State>();
    st->deadline = state_->deadline;
    std::weak_ptr<Registration::State> weak = st->shared;
    // On a parent already cancelled this runs at once, so the child starts out cancelled. The weak
    // pointer keeps the parent's map from prolonging the child's state.
    st->fromParent = onCancel([weak] {
        if (auto s = weak.lock()) cancelShared(s);
    });
    return CancelToken(std::move(st));
}

CancelToken CancelToken::withTimeout(Clock::duration timeout) const {
    CancelToken c = child();
    // Set before the token is handed out, since deadlines are read without a lock. With 5 s left
    // on the parent, a timeout of 30 s still gives 5 s.
    c.state_->deadline = c.boundedBy(Clock::now() + timeout);
    return c;
}

void CancelToken::cancel() const {
    cancelShared(state_->shared);
}

bool CancelToken::ended() const {
    return deadlinePassed() || cancelled();
}

bool CancelToken::cancelled() const {
    std::lock_guard guard(state_->shared->mu);
    return state_->shared->cancelled;
}

bool CancelToken::deadlinePassed() const {
    const std::optional<Clock::time_point>& deadline = state_->deadline;
    return deadline && Clock::now() >= *deadline;
}

std::optional<Clock::time_point> CancelToken::deadline() const {
    return state_->deadline;
}

Clock::time_point CancelToken::boundedBy(Clock::time_point limit) const {
    return std::min(limit, state_->deadline.value_or(limit));
}

std::optional<WaitResult> CancelToken::waitEnd(Clock::time_point limit) const {
    if (cancelled()) return WaitResult::cancelled;
    if (deadlinePassed()) return WaitResult::deadline;
    if (Clock::now() >= limit) return WaitResult::limit;
    return std::nullopt;
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> callback) const {
    Registration reg;
    auto& s = state_->shared;
    {
        std::lock_guard guard(s->mu);
        if (!s->cancelled) {
            reg.state_ = s;
            reg.id_ = s->nextId++;
            s->callbacks.emplace(reg.id_, std::move(callback));
            return reg;
        }
    }
    callback();
    return reg;
}

std::optional<CancelToken::Registration> CancelToken::onLaterCancel(std::function<void()> callback) const {
    Registration reg;
    auto& s = state_->shared;
    std::lock_guard guard(s->mu);
    if (s->cancelled) return std::nullopt;
    reg.state_ = s;
    reg.id_ = s->nextId++;
    s->callbacks.emplace(reg.id_, std::move(callback));
    return reg;
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

CancelToken::Registration::~Registration() {
    release();
}

void CancelToken::Registration::release() {
    if (!state_) return;
    std::unique_lock lock(state_->mu);
    // An erased callback has not started and never will. Otherwise it may be running, and another
    // thread waits for it; the cancelling thread must not, as a callback releasing its own
    // registration would wait for itself.
    if (state_->callbacks.erase(id_) == 0 && state_->runner != std::this_thread::get_id())
        state_->idle.wait(lock, [&] { return state_->running != id_; });
    // Unlocked first because the reset may destroy the state together with its mutex.
    lock.unlock();
    state_.reset();
    id_ = 0;
}

} // namespace qh
