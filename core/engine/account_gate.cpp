/*
 * Tracks which accounts have a keychain write under way. Callers pass in their lock on the gate's
 * own mutex, which debug builds assert, so a check and the begin after it can share one locked
 * section.
 */
#include "core/engine/internal/account_gate.hpp"

#include <cassert>

namespace qh {

bool AccountGate::writingKeychain(const Held& held, std::string_view accountId) const {
    assert(held.owns_lock() && held.mutex() == &mu_);
    (void)held;
    return keychainWrites_.contains(accountId);
}

void AccountGate::beginKeychainWrite(const Held& held, std::string_view accountId) {
    assert(held.owns_lock() && held.mutex() == &mu_);
    (void)held;
    keychainWrites_.emplace(accountId);
}

void AccountGate::endKeychainWrite(const Held& held, std::string_view accountId) {
    assert(held.owns_lock() && held.mutex() == &mu_);
    (void)held;
    // Ending a write that was not begun does nothing.
    if (const auto it = keychainWrites_.find(accountId); it != keychainWrites_.end())
        keychainWrites_.erase(it);
}

} // namespace qh
