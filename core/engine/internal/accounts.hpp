#pragma once
// Connecting, keeping and removing accounts: IMAP accounts, Apple Mail
// accounts (with the last listing Apple Mail gave), keeping a session
// password in the keychain, sign-out and removal of any provider.
//
// State: the last Apple Mail listing, guarded by `appleMu_`.
// Locks, in the Engine's order (engine.hpp): `attachIMAP` checks the login
// without any lock, then enters the account gate for its store change;
// `disconnect` holds the gate across the keychain removal and the store
// change; `remember` holds it except during the keychain save, which it marks
// as under way at the gate. `listApple` and `attachApple` do not take the
// gate. `appleMu_` is a leaf, held only to copy the listing.

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/internal/account_gate.hpp"
#include "core/engine/internal/engine_context.hpp"
#include "core/engine/internal/session_secrets.hpp"

namespace qh {

class CodeSignIn;
class Synchronisation;

class Accounts {
  public:
    Accounts(const EngineContext& context, AccountGate& gate, SessionSecrets& secrets, CodeSignIn& signIn,
             Synchronisation& sync)
        : context_(context), gate_(gate), secrets_(secrets), signIn_(signIn), sync_(sync) {}

    // See the Engine methods of the same names.
    Result<Account> attachIMAP(const CancelToken& token, const IMAPOptions& options);
    Status disconnect(const CancelToken& token, std::string_view accountId, bool remove);
    Status remember(const CancelToken& token, std::string_view accountId);
    Result<std::vector<AppleAccount>> listApple(const CancelToken& token);
    Result<Account> attachApple(const CancelToken& token, std::string_view appleId);

  private:
    const EngineContext& context_;
    AccountGate& gate_;
    SessionSecrets& secrets_;
    CodeSignIn& signIn_;
    Synchronisation& sync_;

    std::mutex appleMu_;
    std::optional<std::vector<AppleAccount>> listedMail_;
};

} // namespace qh
