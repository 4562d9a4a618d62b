/*
 * Keeps the smallest or the largest distinct UIDs offered, sorted ascending in a vector that may
 * hold one more than the limit. That spare element is how take knows that something was left out.
 */
#include "core/mailnet/internal/uid_window.hpp"

#include <algorithm>

namespace qh {

void UidWindow::offer(std::uint32_t uid) {
    if (kept_.size() > limit_) {
        // Full: only a UID that beats the weakest one kept can enter.
        if (keepLargest_ ? uid <= kept_.front() : uid >= kept_.back()) return;
    }
    const auto at = std::lower_bound(kept_.begin(), kept_.end(), uid);
    if (at != kept_.end() && *at == uid) return;
    kept_.insert(at, uid);
    // With limit 2 and keepLargest_, 5, 7 and 9 all stay; offering 8 then drops 5.
    if (kept_.size() > limit_ + 1) {
        if (keepLargest_)
            kept_.erase(kept_.begin());
        else
            kept_.pop_back();
    }
}

UidWindow::Taken UidWindow::take() const {
    Taken taken;
    taken.uids = kept_;
    if (taken.uids.size() > limit_) {
        taken.overflowed = true;
        if (keepLargest_)
            taken.uids.erase(taken.uids.begin(), taken.uids.end() - static_cast<std::ptrdiff_t>(limit_));
        else
            taken.uids.resize(limit_);
    }
    return taken;
}

} // namespace qh
