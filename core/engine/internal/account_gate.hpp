#pragma once
// The gate every change of accounts passes: sign-in by code, connection,
// sign-out and removal, and keychain writes take it one at a time. It owns
// the set of accounts whose keychain entry is being written, which only a
// holder of the gate reads or changes. It is the first lock of the Engine's
// order (engine.hpp): the store's lock may be taken while it is held, never
// the other way round.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace qh {

class AccountGate {
  public:
    using Held = std::unique_lock<std::mutex>;

    // Waits for the gate and holds it until the returned lock is released.
    [[nodiscard]] Held enter() { return Held(mu_); }

    // Keychain writes under way, by account id. The caller holds the gate.
    [[nodiscard]] bool writingKeychain(const Held& held, std::string_view accountId) const;
    void beginKeychainWrite(const Held& held, std::string_view accountId);
    void endKeychainWrite(const Held& held, std::string_view accountId);

  private:
    std::mutex mu_;
    std::set<std::string, std::less<>> keychainWrites_;
};

} // namespace qh
