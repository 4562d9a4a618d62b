/*
 * Runs submitted work on one thread, which sleeps on the condition variable while the queue is
 * empty.
 */
#include "shell/gtk/serial_queue.hpp"

namespace qh::shell::gtk {

// The thread starts using the lock and queue at once, so `thread_` must stay the last member.
SerialQueue::SerialQueue() : thread_([this](const std::stop_token& stop) { run(stop); }) {}

SerialQueue::~SerialQueue() {
    thread_.request_stop();
    ready_.notify_all();
}

void SerialQueue::submit(std::function<void()> work) {
    {
        std::lock_guard lock(mu_);
        work_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void SerialQueue::run(const std::stop_token& stop) {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mu_);
            if (!ready_.wait(lock, stop, [this] { return !work_.empty(); })) return;
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Runs after the lock is released, so work may itself call submit.
        next();
    }
}

} // namespace qh::shell::gtk
