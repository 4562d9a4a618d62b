// Sign-in of GMX mailboxes with a code mailed from the mailbox to itself, and
// keeping a session password in the keychain.
#include <algorithm>
#include <array>

#include "core/base/ascii.hpp"
#include "core/base/codes.hpp"
#include "core/base/wipe.hpp"
#include "core/engine/account_lookup.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/password_rules.hpp"
#include "core/engine/secure_random.hpp"
#include "core/model/text.hpp"

namespace qh {

namespace {

constexpr std::array<std::string_view, 4> kGMXDomains{"gmx.de", "gmx.net", "gmx.at", "gmx.ch"};
constexpr std::size_t kMaxLocalPart = 64;

Instant later(Instant t, std::int64_t seconds) {
    t.unixSeconds += seconds;
    return t;
}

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
    if (at == std::string_view::npos || at == 0 || at > kMaxLocalPart) return false;
    const std::string_view local = address.substr(0, at);
    const auto isLowerAlnum = [](char c) { return (c >= 'a' && c <= 'z') || isAsciiDigit(c); };
    if (!isLowerAlnum(local.front())) return false;
    if (!std::all_of(local.begin(), local.end(),
                     [&](char c) { return isLowerAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; }))
        return false;
    const std::string_view domain = address.substr(at + 1);
    return std::find(kGMXDomains.begin(), kGMXDomains.end(), domain) != kGMXDomains.end();
}

void Engine::expireLocked(Instant t) {
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.expires <= t; });
    std::erase_if(sentAt_, [&](const auto& entry) { return later(entry.second, kSendWindowSeconds) < t; });
    std::erase_if(sentAttempts_, [&](Instant attempt) { return later(attempt, kSendWindowSeconds) <= t; });
}

Result<ChallengeView> Engine::begin(const CancelToken& token, std::string_view addressText,
                                    std::string_view typedPassword, std::string_view challengeToken) {
    const std::string address = normalizeGMX(addressText);
    if (!isGMXAddress(address)) return fail(codes::kAddress);
    const std::string id = gmxAccountId(address);

    // A stored, keychain-backed account signs in again without a typed
    // password. The keychain is read before the sign-in lock is taken.
    std::string password(typedPassword);
    const WipeOnExit wipePassword(password);
    bool fromKeychain = false;
    std::uint64_t keychainRevision = 0;
    if (challengeToken.empty() && trimAscii(password).empty()) {
        password.clear();
        const auto model = store_.snapshot();
        const Account* account = findAccount(*model, id);
        if (account != nullptr && !account->sessionOnly) {
            auto secret = vault_.read(token.withTimeout(kVaultTime), address);
            if (!secret) return fail(secret.error());
            password = std::move(*secret);
            fromKeychain = true;
            keychainRevision = account->revision;
        }
    }

    const std::lock_guard auth(authMu_);
    const Instant t = now_();
    expireLocked(t);
    {
        const auto model = store_.snapshot();
        const Account* account = findAccount(*model, id);
        if (fromKeychain &&
            (account == nullptr || account->sessionOnly || account->revision != keychainRevision))
            return fail(codes::kAppPassword);
        if (account == nullptr && model->accounts.size() >= kMaxAccounts) return fail(codes::kAccountLimit);
    }
    if (const auto sent = sentAt_.find(address);
        sent != sentAt_.end() && later(sent->second, kResendWaitSeconds) > t)
        return fail(codes::kResendWait);
    if (sentAttempts_.size() >= kSendLimit) return fail(codes::kSendLimit);

    bool keychainKnown = fromKeychain;
    if (!challengeToken.empty()) {
        const auto challenge = pending_.find(address);
        if (challenge == pending_.end() || !constantTimeEqual(challenge->second.token, challengeToken))
            return fail(codes::kCodeExpired);
        password = challenge->second.secret;
        keychainKnown = challenge->second.keychainKnown;
    }
    // Trimmed in place: a new string would leave the old bytes unwiped.
    if (const std::string_view kept = trimAscii(password); kept.empty()) {
        password.clear();
    } else {
        const auto first = static_cast<std::size_t>(kept.data() - password.data());
        password.erase(first + kept.size());
        password.erase(0, first);
    }
    if (!isUsablePassword(password)) return fail(codes::kAppPassword);

    auto code = randomCode();
    auto challengeId = randomToken();
    if (!code || !challengeId) return fail(codes::kInternal);

    // From here the attempt counts against the send limit, whatever follows.
    sentAttempts_.push_back(t);
    if (!mail_.gmx) return fail(Error::plain("no mail client for the provider"));
    const CancelToken bounded = token.withTimeout(kSignInCheckTime);
    if (auto checked = mail_.gmx->Check(bounded, address, password); !checked) return fail(checked.error());
    if (auto sent = mail_.gmx->SendCode(bounded, address, password, *code); !sent) return fail(sent.error());

    const Instant s = now_();
    Challenge challenge{*challengeId, *code, address, password, later(s, kCodeLifetimeSeconds), 0,
                        keychainKnown};
    pending_.insert_or_assign(address, std::move(challenge));
    sentAt_.insert_or_assign(address, s);
    return ChallengeView{*challengeId, address, later(s, kCodeLifetimeSeconds), later(s, kResendWaitSeconds)};
}

Result<Account> Engine::confirm(const CancelToken& token, std::string_view addressText,
                                std::string_view challengeToken, std::string_view typedCode) {
    if (token.ended()) return fail(codes::kTimeout);
    const std::lock_guard auth(authMu_);
    expireLocked(now_());
    const std::string address = normalizeGMX(addressText);
    const auto pendingEntry = pending_.find(address);
    if (pendingEntry == pending_.end() || !constantTimeEqual(pendingEntry->second.token, challengeToken))
        return fail(codes::kCodeExpired);
    Challenge& challenge = pendingEntry->second;
    if (!constantTimeEqual(trimAscii(typedCode), challenge.code)) {
        if (++challenge.tries < kWrongCodeLimit) return fail(codes::kCodeInvalid);
        pending_.erase(pendingEntry);
        return fail(codes::kCodeAttempts);
    }

    const std::string id = gmxAccountId(address);
    const bool sessionOnly = !challenge.keychainKnown;
    auto previous = sessionSecrets_.put(address, challenge.secret);
    Account stored;
    const Status st = store_.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        auto found = findOrAddAccount(model, id, "gmx");
        if (!found) return fail(found.error());
        Account* account = found->account;
        if (found->added) {
            account->label = "GMX";
            account->email = address;
        }
        account->retainKeychainEntry = sessionOnly && (account->retainKeychainEntry ||
                                                       (account->revision != 0 && !account->sessionOnly));
        account->active = true;
        account->error.clear();
        account->sessionOnly = sessionOnly;
        ++account->revision;
        stored = *account;
        return {};
    });
    if (!st) {
        sessionSecrets_.restore(address, std::move(previous));
        return fail(st.error());
    }
    pending_.erase(pendingEntry);
    changed();
    enqueue();
    return stored;
}

Status Engine::remember(const CancelToken& token, std::string_view accountId) {
    if (token.ended()) return fail(codes::kTimeout);
    std::unique_lock auth(authMu_);
    std::string key;
    std::uint64_t revision = 0;
    bool retainedBefore = false;
    {
        const auto model = store_.snapshot();
        const Account* account = findAccount(*model, accountId);
        if (account == nullptr || !account->active || !account->sessionOnly || !isDirect(*account))
            return fail(codes::kAccountMissing);
        key = secretKey(*account);
        revision = account->revision;
        retainedBefore = account->retainKeychainEntry;
    }
    if (keychainWrites_.contains(accountId)) return fail(codes::kBusy);
    const auto password = sessionSecrets_.find(key);
    if (!password || password->empty()) return fail(codes::kAppPassword);

    // From now on a keychain entry may exist, so removal must delete it.
    const Status marked = store_.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        Account* account = findAccount(model, accountId);
        if (account == nullptr) return fail(codes::kAccountMissing);
        account->retainKeychainEntry = true;
        return {};
    });
    if (!marked) return fail(marked.error());

    const std::string id(accountId);
    keychainWrites_.insert(id);
    auth.unlock();
    const Status saved = vault_.save(token.withTimeout(kVaultTime), key, *password);
    auth.lock();
    keychainWrites_.erase(id);

    // The mark stays when the request ended: the save may still complete.
    if (token.ended()) return fail(codes::kTimeout);
    if (!saved) {
        // A save that timed out may still complete in the shell: keep the mark.
        if (saved.error().replyCode() != codes::kKeychainWait && !retainedBefore) {
            (void)store_.change([&](Model& model) -> Status {
                Account* account = findAccount(model, id);
                if (account == nullptr || account->revision != revision)
                    return fail(Error::plain("account changed during the keychain save"));
                account->retainKeychainEntry = false;
                return {};
            });
        }
        return fail(saved.error());
    }
    const Status kept = store_.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        Account* account = findAccount(model, id);
        if (account == nullptr || !account->active || account->revision != revision)
            return fail(codes::kAccountMissing);
        account->sessionOnly = false;
        return {};
    });
    if (kept) changed();
    return kept;
}

} // namespace qh
