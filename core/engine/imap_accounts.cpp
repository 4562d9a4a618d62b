// IMAP accounts by preset or by server and port, and the sign-out and removal
// of accounts of every provider.
#include <algorithm>

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/base/wipe.hpp"
#include "core/engine/internal/account_lookup.hpp"
#include "core/engine/internal/accounts.hpp"
#include "core/engine/internal/code_sign_in.hpp"
#include "core/engine/internal/password_rules.hpp"
#include "core/engine/internal/synchronisation.hpp"
#include "core/engine/mail_address.hpp"
#include "core/model/text.hpp"

namespace qh {

namespace {

// The server an IMAP account connects to, resolved from a preset or typed.
struct ImapTarget {
    ImapAddress address;
    std::int64_t port = 0;
    std::string label;
    std::string preset;
};

// A preset overrides the typed server and port. An unknown preset id fails instead of falling back
// to them, and both ways end in the same `imapAddress` check.
Result<ImapTarget> imapTarget(const MailnetPatterns& patterns, const IMAPOptions& options) {
    ImapTarget target;
    std::string_view server = options.server;
    target.port = options.port;
    target.label = "IMAP";
    if (!options.preset.empty()) {
        const auto& presets = imapPresets();
        const auto preset = std::find_if(presets.begin(), presets.end(),
                                         [&](const IMAPPreset& p) { return p.id == options.preset; });
        if (preset == presets.end()) return fail(codes::kImapServer);
        server = preset->server;
        target.port = kPresetPort;
        target.label = std::string(preset->label);
        target.preset = std::string(preset->id);
    }
    auto address = imapAddress(patterns, server, target.port);
    if (!address) return fail(codes::kImapServer);
    target.address = std::move(*address);
    return target;
}

} // namespace

// Works optimistically: it notes the account's revision, checks the login without the gate, then
// enters the gate and goes on only if the account is still as noted. The password is put into the
// session secrets before the store change and put back to its former state if that change fails.
Result<Account> Accounts::attachIMAP(const CancelToken& token, const IMAPOptions& options) {
    if (token.ended()) return fail(codes::kTimeout);
    const std::string email(trimAscii(options.email));
    if (email.size() > kMaxAddressBytes || !isBareAddress(email)) return fail(codes::kImapAddress);
    std::string login(trimAscii(options.username));
    if (login.empty()) login = email;
    if (login.size() > kMaxLoginBytes || hasLineBreakOrNul(login)) return fail(codes::kImapAddress);
    if (!context_.mail.patterns || !context_.mail.imapClient) return fail(Error::plain("no IMAP client"));
    auto target = imapTarget(*context_.mail.patterns, options);
    if (!target) return fail(target.error());

    // The id is a digest of server address and login, so attaching the same pair again updates the
    // existing account, while another login on that server makes a new one.
    std::string identity = "imap:" + target->address.addr;
    // The login was checked above to hold no NUL, so the separator marks one clear boundary;
    // without it, "a" + "bc" and "ab" + "c" would give the same identity.
    identity.push_back('\0');
    identity += login;
    const std::string id = digest(identity);
    const std::string key = "imap:" + id;

    bool existed = false;
    std::uint64_t revision = 0;
    bool keychainBacked = false;
    {
        const auto model = context_.store.snapshot();
        const Account* account = findAccount(*model, id);
        // Fails before the slow login check; `findOrAddAccount` tests the limit again inside the
        // change, since accounts may be added in between.
        if (account == nullptr && model->accounts.size() >= kMaxAccounts) return fail(codes::kAccountLimit);
        if (account != nullptr) {
            existed = true;
            revision = account->revision;
            keychainBacked = !account->sessionOnly;
        }
    }

    // The password is used as typed; only an empty one is taken from the
    // keychain of a keychain-backed account.
    std::string password = options.password;
    // Declared after `password`, so on every return below it is destroyed first, while the string
    // still exists.
    const WipeOnExit wipePassword(password);
    bool fromKeychain = false;
    if (password.empty() && keychainBacked) {
        auto secret = context_.vault.read(token.withTimeout(kVaultTime), key);
        if (!secret) return fail(unlessEnded(token, secret.error()));
        password = std::move(*secret);
        fromKeychain = !password.empty();
    }
    // An empty password for a new or session-only account ends here, as does an empty keychain
    // entry.
    if (!isUsablePassword(password)) return fail(codes::kImapPassword);

    // The login check may take long; it runs outside the account gate.
    {
        const auto client =
            context_.mail.imapClient(MailEndpoint{target->address.host, target->address.addr});
        if (auto checked = client->Check(token.withTimeout(kImapCheckTime), login, password); !checked)
            return fail(unlessEnded(token, checked.error()));
    }

    const AccountGate::Held gate = gate_.enter();
    {
        const auto model = context_.store.snapshot();
        const Account* account = findAccount(*model, id);
        // Busy if the account appeared, vanished or changed during the login check. For example,
        // noted at revision 3, then signed out by `disconnect`, it stands at 4 and this attempt
        // stops.
        if ((account != nullptr) != existed || (account != nullptr && account->revision != revision))
            return fail(codes::kBusy);
    }
    if (gate_.writingKeychain(gate, id)) return fail(codes::kBusy);

    // Stored ahead of the change, so the account does not become active before its password is
    // available; `previous` is kept for the rollback.
    auto previous = secrets_.put(key, password);
    Account stored;
    const Status st = context_.store.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        auto found = findOrAddAccount(model, id, "imap");
        if (!found) return fail(found.error());
        Account* account = found->account;
        // A found account has the same id, hence the same server address and login, so these are
        // set only once.
        if (found->added) {
            account->imapServer = target->address.host;
            account->imapPort = target->port;
            account->imapUsername = login;
        }
        // Remembers that an older keychain entry still exists although the account now uses a
        // typed password. It must run before `sessionOnly` and `revision` are updated, as it reads
        // their old values. A keychain-backed account at revision 2 given a typed password gets
        // true here, and `disconnect` can then still remove the entry; a password taken from the
        // keychain gives false.
        account->retainKeychainEntry = !fromKeychain && (account->retainKeychainEntry ||
                                                         (account->revision != 0 && !account->sessionOnly));
        account->active = true;
        account->error.clear();
        account->sessionOnly = !fromKeychain;
        account->email = email;
        account->label = target->label;
        account->imapPreset = target->preset;
        ++account->revision;
        // Copied out because `account` points into the model being changed.
        stored = *account;
        return {};
    });
    if (!st) {
        secrets_.restore(key, std::move(previous));
        return fail(st.error());
    }
    context_.changed();
    sync_.enqueue();
    return stored;
}

// Signing out keeps the account and its records but makes it inactive; removal deletes both. The
// keychain entry goes first, so if that fails the store is untouched and the removal can be tried
// again.
Status Accounts::disconnect(const CancelToken& token, std::string_view accountId, bool remove) {
    if (token.ended()) return fail(codes::kTimeout);
    const AccountGate::Held gate = gate_.enter();
    Account account;
    {
        const auto model = context_.store.snapshot();
        const Account* found = findAccount(*model, accountId);
        if (found == nullptr) return fail(codes::kAccountMissing);
        account = *found;
    }
    if (gate_.writingKeychain(gate, accountId)) return fail(codes::kBusy);
    const bool direct = isDirect(account);
    // Sign-out leaves the keychain entry in place, so `attachIMAP` can later reconnect a
    // keychain-backed account with an empty password.
    if (remove && direct && (!account.sessionOnly || account.retainKeychainEntry)) {
        if (auto removed = context_.vault.remove(token.withTimeout(kVaultTime), secretKey(account)); !removed)
            return fail(unlessEnded(token, removed.error()));
    }
    if (token.ended()) return fail(codes::kTimeout);
    if (account.provider == "gmx") signIn_.forget(account.email);

    const Status st = context_.store.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        const auto it = std::find_if(model.accounts.begin(), model.accounts.end(),
                                     [&](const Account& a) { return a.id == accountId; });
        // An account already gone is no error for removal, and records still carrying its id are
        // erased as well.
        if (remove) {
            if (it != model.accounts.end()) model.accounts.erase(it);
            std::erase_if(model.records, [&](const Record& r) { return r.account == accountId; });
            return {};
        }
        if (it == model.accounts.end()) return fail(codes::kAccountMissing);
        it->active = false;
        it->error.clear();
        // Makes an `attachIMAP` that is still checking its login notice the sign-out and return
        // busy.
        ++it->revision;
        return {};
    });
    if (!st) return st;
    // Only direct accounts keep a password here; an Apple Mail account's
    // address may equal a GMX account's key.
    if (direct) secrets_.erase(secretKey(account));
    context_.changed();
    return st;
}

} // namespace qh
