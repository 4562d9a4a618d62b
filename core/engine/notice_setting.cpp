// The user's switch for the desktop notices of passes.
#include "core/base/codes.hpp"
#include "core/engine/internal/records.hpp"

namespace qh {

Status Records::setNotifications(const CancelToken& token, bool enabled) {
    // Asking for the present setting succeeds without a store change or an event.
    if (context_.store.snapshot()->notifications == enabled) return {};
    bool switched = false;
    auto st = context_.store.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        // Compared again inside the change, since another request may have switched it after the
        // snapshot; only a real switch is announced.
        switched = model.notifications != enabled;
        model.notifications = enabled;
        return {};
    });
    if (st && switched) context_.changed();
    return st;
}

} // namespace qh
