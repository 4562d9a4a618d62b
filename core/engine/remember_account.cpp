// Keeping the in-memory password of a session-only account in the keychain.
#include "core/base/codes.hpp"
#include "core/engine/internal/account_lookup.hpp"
#include "core/engine/internal/accounts.hpp"

namespace qh {

// Works in three steps: mark the account as possibly having a keychain entry, save the password,
// then clear `sessionOnly`. The gate is open during the save, so the account is looked up again
// afterwards and its revision compared.
Status Accounts::remember(const CancelToken& token, std::string_view accountId) {
    if (token.ended()) return fail(codes::kTimeout);
    AccountGate::Held gate = gate_.enter();
    std::string key;
    std::uint64_t revision = 0;
    bool retainedBefore = false;
    {
        const auto model = context_.store.snapshot();
        const Account* account = findAccount(*model, accountId);
        if (account == nullptr || !account->active || !account->sessionOnly || !isDirect(*account))
            return fail(codes::kAccountMissing);
        key = secretKey(*account);
        revision = account->revision;
        retainedBefore = account->retainKeychainEntry;
    }
    // A second write for the same account is refused while one is running with the gate open.
    if (gate_.writingKeychain(gate, accountId)) return fail(codes::kBusy);
    const auto password = secrets_.find(key);
    if (!password || password->empty()) return fail(codes::kAppPassword);

    // From now on a keychain entry may exist, so removal must delete it.
    const Status marked = context_.store.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        Account* account = findAccount(model, accountId);
        if (account == nullptr) return fail(codes::kAccountMissing);
        account->retainKeychainEntry = true;
        return {};
    });
    if (!marked) return fail(marked.error());

    const std::string id(accountId);
    // Registered before the gate opens and ended after it is locked again, so whoever holds the
    // gate in between can see the write. Waiting for the vault with the gate held would block
    // every other holder.
    gate_.beginKeychainWrite(gate, id);
    gate.unlock();
    const Status saved = context_.vault.save(token.withTimeout(kVaultTime), key, *password);
    gate.lock();
    gate_.endKeychainWrite(gate, id);

    // The mark stays when the request ended: the save may still complete.
    if (token.ended()) return fail(codes::kTimeout);
    if (!saved) {
        // A save that timed out may still complete in the shell: keep the mark.
        if (saved.error().replyCode() != codes::kKeychainWait && !retainedBefore) {
            (void)context_.store.change([&](Model& model) -> Status {
                Account* account = findAccount(model, id);
                // If the account changed meanwhile, the mark may no longer be this request's to
                // clear, so it stays.
                if (account == nullptr || account->revision != revision)
                    return fail(Error::plain("account changed during the keychain save"));
                account->retainKeychainEntry = false;
                return {};
            });
        }
        return fail(saved.error());
    }
    const Status kept = context_.store.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        Account* account = findAccount(model, id);
        // The saved password belongs to the account as first read; a new revision must not be
        // switched over to it.
        if (account == nullptr || !account->active || account->revision != revision)
            return fail(codes::kAccountMissing);
        account->sessionOnly = false;
        return {};
    });
    if (kept) context_.changed();
    return kept;
}

} // namespace qh
