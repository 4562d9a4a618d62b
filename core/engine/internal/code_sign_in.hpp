#pragma once
// Sign-in of GMX mailboxes with a code mailed from the mailbox to itself.
// Owns the code challenges and send limits (CodeChallenges). The passwords
// of confirmed sign-ins go to the session secrets it is lent.
//
// Locks, in the Engine's order (engine.hpp): `begin` reads the keychain
// before it enters the account gate, then holds the gate across the store
// checks, the login check and the mailing of the code; `confirm` holds the
// gate across its store change. The challenges' and the session secrets' own
// locks are leaves taken briefly under the gate.

#include <string_view>

#include "core/engine/internal/account_gate.hpp"
#include "core/engine/internal/code_challenges.hpp"
#include "core/engine/internal/engine_context.hpp"
#include "core/engine/internal/session_secrets.hpp"

namespace qh {

class Synchronisation;

class CodeSignIn {
  public:
    CodeSignIn(const EngineContext& context, AccountGate& gate, SessionSecrets& secrets,
               Synchronisation& sync)
        : context_(context), gate_(gate), secrets_(secrets), sync_(sync) {}

    // See Engine::begin and Engine::confirm.
    Result<ChallengeView> begin(const CancelToken& token, std::string_view address, std::string_view password,
                                std::string_view challengeToken);
    Result<Account> confirm(const CancelToken& token, std::string_view address,
                            std::string_view challengeToken, std::string_view code);

    // Drops what has expired at `t` (the expiry ticker).
    void expire(Instant t) { challenges_.expire(t); }
    // Ends the pending challenge of `address` (sign-out and removal).
    void forget(std::string_view address) { challenges_.close(address); }

  private:
    const EngineContext& context_;
    AccountGate& gate_;
    SessionSecrets& secrets_;
    Synchronisation& sync_;
    CodeChallenges challenges_;
};

} // namespace qh
