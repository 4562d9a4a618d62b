#pragma once
// A serial work queue: one thread runs the submitted work, one item at a time,
// in submission order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qh::shell::gtk {

class SerialQueue {
  public:
    SerialQueue();
    // Finishes the running item, drops the rest, and joins the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void submit(std::function<void()> work);

  private:
    void run(const std::stop_token& stop);

    std::mutex mu_;
    std::condition_variable_any ready_;
    std::deque<std::function<void()>> work_;
    std::jthread thread_;
};

} // namespace qh::shell::gtk
