// Sign-in of GMX mailboxes with a code mailed from the mailbox to itself.
#include <algorithm>
#include <array>

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/base/wipe.hpp"
#include "core/engine/internal/account_lookup.hpp"
#include "core/engine/internal/code_sign_in.hpp"
#include "core/engine/internal/password_rules.hpp"
#include "core/engine/internal/secure_random.hpp"
#include "core/engine/internal/synchronisation.hpp"
#include "core/model/text.hpp"

namespace qh {

namespace {

constexpr std::array<std::string_view, 4> kGMXDomains{"gmx.de", "gmx.net", "gmx.at", "gmx.ch"};
constexpr std::size_t kMaxLocalPart = 64;

// Expects the normalised address, since any other spelling would give another id and so a second
// account for the same mailbox.
std::string gmxAccountId(std::string_view address) {
    return digest("gmx:" + std::string(address));
}

} // namespace

void writeJson(JsonWriter& w, const ChallengeView& v) {
    w.beginObject()
        .member("token", v.token)
        .member("address", v.address)
        .member("expires", v.expires)
        .member("resendAt", v.resendAt)
        .endObject();
}

std::string normalizeGMX(std::string_view address) {
    return asciiLower(trimAscii(address));
}

bool isGMXAddress(std::string_view address) {
    const auto at = address.find('@');
    // The index of "@" equals the length of the local part, so 64 is accepted and 65 refused.
    // Excluding 0 also makes `front()` below valid.
    if (at == std::string_view::npos || at == 0 || at > kMaxLocalPart) return false;
    const std::string_view local = address.substr(0, at);
    const auto isLowerAlnum = [](char c) { return (c >= 'a' && c <= 'z') || isAsciiDigit(c); };
    if (!isLowerAlnum(local.front())) return false;
    if (!std::all_of(local.begin(), local.end(),
                     [&](char c) { return isLowerAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; }))
        return false;
    // The split is at the first "@", so a second one lands in the domain and matches no entry of
    // the list.
    const std::string_view domain = address.substr(at + 1);
    return std::find(kGMXDomains.begin(), kGMXDomains.end(), domain) != kGMXDomains.end();
}

Result<ChallengeView> CodeSignIn::begin(const CancelToken& token, std::string_view addressText,
                                        std::string_view typedPassword, std::string_view challengeToken) {
    const std::string address = normalizeGMX(addressText);
    if (!isGMXAddress(address)) return fail(codes::kAddress);
    const std::string id = gmxAccountId(address);

    // A stored, keychain-backed account signs in again without a typed
    // password. The keychain is read before the account gate is entered.
    std::string password(typedPassword);
    const WipeOnExit wipePassword(password);
    bool fromKeychain = false;
    std::uint64_t keychainRevision = 0;
    // A password of blanks counts as not typed. A resend never reads the keychain, because its
    // challenge already holds the password.
    if (challengeToken.empty() && trimAscii(password).empty()) {
        password.clear();
        const auto model = context_.store.snapshot();
        const Account* account = findAccount(*model, id);
        if (account != nullptr && !account->sessionOnly) {
            auto secret = context_.vault.read(token.withTimeout(kVaultTime), address);
            if (!secret) return fail(secret.error());
            password = std::move(*secret);
            fromKeychain = true;
            // The vault read runs without the gate, so the account can change meanwhile; this
            // revision lets the check under the gate notice it.
            keychainRevision = account->revision;
        }
    }

    const AccountGate::Held gate = gate_.enter();
    const Instant t = context_.now();
    challenges_.expire(t);
    {
        // A fresh snapshot is needed, as the earlier one may be outdated. If the password was read
        // at revision 3 and the account is now at 4, it is not used.
        const auto model = context_.store.snapshot();
        const Account* account = findAccount(*model, id);
        if (fromKeychain &&
            (account == nullptr || account->sessionOnly || account->revision != keychainRevision))
            return fail(codes::kAppPassword);
        // The limit applies only to new accounts; a stored one can sign in again when the list is
        // full.
        if (account == nullptr && model->accounts.size() >= kMaxAccounts) return fail(codes::kAccountLimit);
    }
    // Runs before the challenge token is looked at, so a resend that comes too early reports the
    // wait even if its token is wrong.
    if (auto admitted = challenges_.admit(address, t); !admitted) return fail(admitted.error());

    bool keychainKnown = fromKeychain;
    if (!challengeToken.empty()) {
        auto resumed = challenges_.resume(address, challengeToken);
        if (!resumed) return fail(resumed.error());
        const WipeOnExit wipeKept(resumed->secret);
        // On a resend the challenge's password replaces whatever was typed, and its keychain
        // origin is carried over so that `confirm` still sees it.
        password = resumed->secret;
        keychainKnown = resumed->keychainKnown;
    }
    // Trimmed in place: a new string would leave the old bytes unwiped.
    if (const std::string_view kept = trimAscii(password); kept.empty()) {
        password.clear();
    } else {
        // `kept` is a view into `password`, so the offset is taken before any erase. The tail goes
        // first, which keeps the offset valid: for "  ab " it is 2, the erase from 4 leaves "
        // ab", and the erase of 2 leaves "ab".
        const auto first = static_cast<std::size_t>(kept.data() - password.data());
        password.erase(first + kept.size());
        password.erase(0, first);
    }
    if (!isUsablePassword(password)) return fail(codes::kAppPassword);

    // Drawn before the attempt is counted, so a failure here uses up none of the send limit.
    auto code = randomCode();
    auto challengeId = randomToken();
    if (!code || !challengeId) return fail(codes::kInternal);

    // From here the attempt counts against the send limit, whatever follows.
    challenges_.countAttempt(t);
    const auto& gmx = context_.mail.gmx;
    if (!gmx) return fail(Error::plain("no mail client for the provider"));
    // One bounded token serves both calls, so login check and mailing share the 40 seconds.
    const CancelToken bounded = token.withTimeout(kSignInCheckTime);
    if (auto checked = gmx->Check(bounded, address, password); !checked) return fail(checked.error());
    if (auto sent = gmx->SendCode(bounded, address, password, *code); !sent) return fail(sent.error());

    // The clock is read again because the mail exchange may have taken many seconds; code lifetime
    // and resend wait run from the sending, not from `t`.
    return challenges_.issue({address, std::move(*challengeId), std::move(*code), password, keychainKnown},
                             context_.now());
}

Result<Account> CodeSignIn::confirm(const CancelToken& token, std::string_view addressText,
                                    std::string_view challengeToken, std::string_view typedCode) {
    // Tested before the code is compared, so a request that has already ended does not use up a
    // try.
    if (token.ended()) return fail(codes::kTimeout);
    const AccountGate::Held gate = gate_.enter();
    challenges_.expire(context_.now());
    const std::string address = normalizeGMX(addressText);
    auto matched = challenges_.check(address, challengeToken, typedCode);
    if (!matched) return fail(matched.error());
    const WipeOnExit wipeSecret(matched->secret);

    const std::string id = gmxAccountId(address);
    const bool sessionOnly = !matched->keychainKnown;
    // The password is in place before the account shows up in the store. The returned earlier
    // value is what the failure path puts back.
    auto previous = secrets_.put(address, matched->secret);
    Account stored;
    const Status st = context_.store.change([&](Model& model) -> Status {
        // The token may have ended since the first test; failing inside the change keeps the
        // account from being stored.
        if (token.ended()) return fail(codes::kTimeout);
        auto found = findOrAddAccount(model, id, "gmx");
        if (!found) return fail(found.error());
        Account* account = found->account;
        if (found->added) {
            account->label = "GMX";
            account->email = address;
        }
        // Reads the old `sessionOnly` and `revision`, so it must stay above their updates. An
        // account at revision 3 with a keychain password gets true when signed in with a typed
        // one, and keeps it on further typed sign-ins; a sign-in from the keychain resets it to
        // false.
        account->retainKeychainEntry = sessionOnly && (account->retainKeychainEntry ||
                                                       (account->revision != 0 && !account->sessionOnly));
        account->active = true;
        account->error.clear();
        account->sessionOnly = sessionOnly;
        // Every sign-in raises the revision, which is how `begin` notices a change made during its
        // vault read.
        ++account->revision;
        // Copied inside the change because `account` points into the model being edited.
        stored = *account;
        return {};
    });
    if (!st) {
        secrets_.restore(address, std::move(previous));
        return fail(st.error());
    }
    // Only after the store change succeeded: until then the same code can be entered again if
    // storing failed.
    challenges_.close(address);
    context_.changed();
    sync_.enqueue();
    return stored;
}

} // namespace qh
