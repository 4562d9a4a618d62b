#pragma once
// The UIDs a read takes from its SEARCH answers, gathered while the lines
// arrive: repeats are dropped at once and no more than one UID beyond the
// read's limit is kept (the smallest for a follow-up, the largest for a first
// read), so that any number or size of SEARCH lines costs constant memory.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qh {

class UidWindow {
  public:
    UidWindow(std::size_t limit, bool keepLargest) : limit_(limit), keepLargest_(keepLargest) {
        kept_.reserve(limit + 2);
    }

    void offer(std::uint32_t uid);

    struct Taken {
        std::vector<std::uint32_t> uids; // ascending, at most `limit`
        bool overflowed = false;         // more than `limit` distinct UIDs were offered
    };
    Taken take() const;

  private:
    std::size_t limit_;
    bool keepLargest_;
    std::vector<std::uint32_t> kept_; // ascending, distinct; at most limit_ + 1, enough to tell an overflow
};

} // namespace qh
