#pragma once
// What every part of the Engine works with: the store, the vault, the mail
// clients and the bridge, the event sink, the rule tables, the clock and the
// time zone. It
// holds no state of its own and takes no lock; the store and the vault lock
// themselves.

#include <memory>
#include <string_view>

#include "core/base/cancel.hpp"
#include "core/base/codes.hpp"
#include "core/engine/engine.hpp"

namespace qh {

struct EngineContext {
    Store& store;
    Vault& vault;
    WallClock now;
    EventSink notify;
    std::shared_ptr<const RuleTables> rules;
    MailAccess mail;
    UtcOffset utcOffset;

    // Sends "changed": the store holds a new model.
    void changed() const { notify("changed", "null"); }
};

// `failure`, or "timeout" when `token` has ended meanwhile: a step that
// failed because the request ended reports the end, not the step.
inline Error unlessEnded(const CancelToken& token, Error failure) {
    return token.ended() ? Error::coded(std::string(codes::kTimeout)) : std::move(failure);
}

} // namespace qh
