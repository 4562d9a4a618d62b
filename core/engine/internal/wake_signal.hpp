#pragma once
// A queue with a single slot for empty wake-up signals: posting never blocks,
// and any number of posts before the next take count as one. `mu_` is a leaf
// of the Engine's lock order (engine.hpp): `take` waits on it alone.

#include <condition_variable>
#include <mutex>

#include "core/base/cancel.hpp"

namespace qh {

class WakeSignal {
  public:
    // Fills the slot if it is free; otherwise does nothing.
    void post();
    // Waits until a signal is in the slot (and takes it: ready), `limit`
    // passes (limit), or the token ends (cancelled or deadline).
    [[nodiscard]] WaitResult take(const CancelToken& token, Clock::time_point limit);
    // Whether a signal is waiting (for tests).
    [[nodiscard]] bool pending() const;

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool full_ = false;
};

} // namespace qh
