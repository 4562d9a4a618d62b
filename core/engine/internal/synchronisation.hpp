#pragma once
// Synchronisation of the connected accounts: the poll loop and its wake
// signal, the expiry ticker, passes over all active accounts, and reading and
// storing one account. Owns the wake signal and the flag of a running pass.
//
// Locks, in the Engine's order (engine.hpp): no account gate; a read runs
// without any lock (the session secrets' leaf lock is taken to copy a
// password), then one store change stores the outcome. The wake signal's
// lock is a leaf. A pass's notices are sent after its last store change,
// without any lock.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "core/engine/internal/engine_context.hpp"
#include "core/engine/internal/pass_notices.hpp"
#include "core/engine/internal/session_secrets.hpp"
#include "core/engine/internal/wake_signal.hpp"

namespace qh {

class Synchronisation {
  public:
    Synchronisation(const EngineContext& context, SessionSecrets& secrets)
        : context_(context), secrets_(secrets) {}

    [[nodiscard]] bool syncing() const { return syncing_.load(); }
    // See the Engine methods of the same names.
    void enqueue() { wake_.post(); }
    [[nodiscard]] bool passRequested() const { return wake_.pending(); }
    void poll(const CancelToken& token);
    void syncAll(const CancelToken& token);
    // `notices`: those of the pass this read belongs to, if any.
    void syncAccount(const CancelToken& token, const Account& account, PassNotices* notices = nullptr);
    // Runs `housekeeping` every 30 seconds until `token` ends.
    void expiryTicker(const CancelToken& token, const std::function<void()>& housekeeping);

    // The password of a direct account for a read: session, then vault.
    Result<std::string> accountSecret(const CancelToken& token, const Account& account);
    // The mail client of a direct account ("gmx" or "imap").
    Result<std::shared_ptr<const DirectMail>> mailClient(const Account& account) const;
    // The user name a direct account logs in with.
    static std::string_view loginName(const Account& account);

  private:
    Result<InboxBatch> readAccount(const CancelToken& token, const Account& account);

    const EngineContext& context_;
    SessionSecrets& secrets_;
    WakeSignal wake_;
    std::atomic<bool> syncing_{false};
};

} // namespace qh
