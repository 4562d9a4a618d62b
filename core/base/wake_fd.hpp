#pragma once
// A wake-up descriptor for poll(): signalling it from any thread makes its
// read end readable. An eventfd on Linux, a non-blocking self-pipe elsewhere
// and with QH_POSIX_ONLY (see posix_calls.hpp). It is never drained, so it
// serves one wait: signalled once, it stays readable until destroyed.

#include <string_view>

namespace qh {

class WakeFd {
  public:
    // Opens the descriptor(s); `valid()` is false when none could be made
    // (e.g. the process ran out of descriptors).
    WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    ~WakeFd();

    [[nodiscard]] bool valid() const { return read_ >= 0; }
    // The descriptor to poll for POLLIN; -1 when not valid.
    [[nodiscard]] int readEnd() const { return read_; }
    // Makes the read end readable. Safe from any thread and from a stop
    // callback; a full counter or pipe is already readable, so nothing fails.
    void signal() const noexcept;

    // The mechanism this build uses: "eventfd" or "pipe".
    [[nodiscard]] static std::string_view mechanism();

  private:
    int read_ = -1;
    int write_ = -1;
};

} // namespace qh
