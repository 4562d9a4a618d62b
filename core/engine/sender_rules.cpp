// The areas remembered per sender: set and removed by the user, applied to
// new records at intake.
#include "core/base/codes.hpp"
#include "core/engine/internal/records.hpp"
#include "core/engine/mail_address.hpp"
#include "core/model/sender_address.hpp"

namespace qh {

// The area is stored under the address that senderAddress extracts, and removal derives its key
// the same way. Both must keep using that function, or entries could not be found again.
Status Records::setSenderArea(const CancelToken& token, std::string_view sender, std::string_view area) {
    const std::string address = senderAddress(sender);
    if (address.empty() || !isBareAddress(address) || !isCategoryKey(area)) return fail(codes::kBadRequest);
    auto st = context_.store.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        // A full table refuses only new addresses; the area of a known sender can still be
        // replaced.
        if (model.senderAreas.size() >= kMaxSenderAreas && !model.senderAreas.contains(address))
            return fail(codes::kBadRequest);
        model.senderAreas.insert_or_assign(address, std::string(area));
        return {};
    });
    if (st) context_.changed();
    return st;
}

Status Records::removeSenderArea(const CancelToken& token, std::string_view sender) {
    const std::string address = senderAddress(sender);
    // Removing a sender that has no entry succeeds without a store change.
    if (address.empty() || !context_.store.snapshot()->senderAreas.contains(address)) return {};
    bool removed = false;
    auto st = context_.store.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        // The entry may have gone since the snapshot, so the event depends on what was really
        // erased here.
        removed = model.senderAreas.erase(address) > 0;
        return {};
    });
    if (st && removed) context_.changed();
    return st;
}

} // namespace qh
