// Synchronisation: the wake-up loop, the expiry ticker, passes over all
// active accounts, and reading and storing one account.
#include "core/base/codes.hpp"
#include "core/base/json_writer.hpp"
#include "core/engine/internal/account_lookup.hpp"
#include "core/engine/internal/synchronisation.hpp"
#include "core/store/intake.hpp"

namespace qh {

namespace {

// The reason a stale read is dropped; never reaches a reply.
constexpr std::string_view kAccountChanged = "account changed during sync";

} // namespace

// Runs passes one after another on the calling thread, woken by a posted signal or by the tick. A
// signal leaves the tick's schedule as it is.
void Synchronisation::poll(const CancelToken& token) {
    auto nextTick = Clock::now() + kPollPeriod;
    // Makes the first pass start at once instead of after a full period.
    enqueue();
    for (;;) {
        const WaitResult woken = wake_.take(token, nextTick);
        if (woken == WaitResult::cancelled || woken == WaitResult::deadline) return;
        if (woken == WaitResult::limit) {
            // Ticks that fell due during a pass do not pile up.
            const auto now = Clock::now();
            // With a period of 10, a tick due at 10 and the time now 25, the next tick becomes 30:
            // one pass stands for both missed ones.
            while (nextTick <= now)
                nextTick += kPollPeriod;
        }
        syncAll(token);
    }
}

void Synchronisation::expiryTicker(const CancelToken& token, const std::function<void()>& housekeeping) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    auto nextTick = Clock::now() + kExpiryPeriod;
    for (;;) {
        // The condition is never true, so the wait ends only at the tick or with the token. The
        // mutex and condition variable are local because nobody else signals them.
        if (token.waitUntil(lock, cv, nextTick, [] { return false; }) != WaitResult::limit) return;
        // Counted from the planned time, not from now, so the length of the housekeeping does not
        // shift later ticks.
        nextTick += kExpiryPeriod;
        housekeeping();
    }
}

// Reads the active accounts in turn, from a snapshot taken at the start. An account changed or
// removed during the pass is caught by the revision check in syncAccount. Without an active
// account, no event is sent.
void Synchronisation::syncAll(const CancelToken& token) {
    const auto model = context_.store.snapshot();
    if (std::none_of(model->accounts.begin(), model->accounts.end(),
                     [](const Account& a) { return a.active; }))
        return;
    syncing_.store(true);
    context_.notify("syncing", "true");
    // The end of the pass is reported on every way out.
    struct PassEnd {
        Synchronisation& sync;
        explicit PassEnd(Synchronisation& s) : sync(s) {}
        PassEnd(const PassEnd&) = delete;
        PassEnd& operator=(const PassEnd&) = delete;
        ~PassEnd() {
            // Cleared before the event, so a listener that asks syncing() on receiving it is not
            // told that this pass still runs.
            sync.syncing_.store(false);
            sync.context_.notify("syncing", "false");
        }
    } const passEnd(*this);
    PassNotices notices;
    for (const Account& account : model->accounts) {
        if (token.ended()) break;
        if (account.active) syncAccount(token, account, &notices);
    }
    // Uses a fresh snapshot, because the one from the start lacks the records this pass stored. An
    // interrupted pass sends no notices.
    if (!token.ended()) notices.send(*context_.store.snapshot(), context_.notify);
}

// A password typed in this session wins over the stored one. A session-only account never asks the
// vault, so without a session entry it fails with the code for a missing password.
Result<std::string> Synchronisation::accountSecret(const CancelToken& token, const Account& account) {
    const std::string key = secretKey(account);
    std::string secret;
    if (auto session = secrets_.find(key)) {
        secret = std::move(*session);
    } else if (!account.sessionOnly) {
        auto stored = context_.vault.read(token.withTimeout(kVaultTime), key);
        if (!stored) return fail(stored.error());
        secret = std::move(*stored);
    }
    if (secret.empty()) return fail(account.provider == "gmx" ? codes::kAppPassword : codes::kImapPassword);
    return secret;
}

Result<InboxBatch> Synchronisation::readAccount(const CancelToken& token, const Account& account) {
    // An account that is not direct is read through the Apple client, which needs no password or
    // cursor from here.
    if (!isDirect(account)) {
        if (!context_.mail.apple) return fail(codes::kAppleUnavailable);
        auto apple = context_.mail.apple->sync(token, account.sourceId);
        if (!apple) return fail(apple.error());
        InboxBatch batch;
        batch.messages = std::move(apple->messages);
        batch.limited = apple->limited;
        return batch;
    }
    auto secret = accountSecret(token, account);
    if (!secret) return fail(secret.error());
    auto client = mailClient(account);
    if (!client) return fail(client.error());
    return (*client)->Read(token, loginName(account), *secret, account.cursor, context_.now());
}

// The gmx client is shared, while an IMAP client is requested for each call, for the server and
// port that imapAddress accepts.
Result<std::shared_ptr<const DirectMail>> Synchronisation::mailClient(const Account& account) const {
    if (account.provider == "gmx") {
        if (!context_.mail.gmx) return fail(Error::plain("no mail client for the provider"));
        return context_.mail.gmx;
    }
    if (!context_.mail.imapClient || !context_.mail.patterns) return fail(Error::plain("no IMAP client"));
    auto server = imapAddress(*context_.mail.patterns, account.imapServer, account.imapPort);
    if (!server) return fail(server.error());
    return std::shared_ptr<const DirectMail>(
        context_.mail.imapClient(MailEndpoint{server->host, server->addr}));
}

std::string_view Synchronisation::loginName(const Account& account) {
    return account.provider == "gmx" ? std::string_view(account.email)
                                     : std::string_view(account.imapUsername);
}

// Reads first, without any lock, then stores the outcome in one change. Because the account may be
// edited during the read, the change applies only if it is still active and has the same revision.
void Synchronisation::syncAccount(const CancelToken& token, const Account& account, PassNotices* notices) {
    auto batch = readAccount(token, account);
    // An ended request stores nothing, so an interrupted read does not show up as an account
    // error.
    if (token.ended()) return;
    bool discarded = false;
    bool more = false;
    const Status stored = context_.store.change([&](Model& model) -> Status {
        Account* current = findAccount(model, account.id);
        if (current == nullptr || !current->active || current->revision != account.revision) {
            discarded = true;
            return fail(Error::plain(std::string(kAccountChanged)));
        }
        const Instant now = context_.now();
        // Comes before the check of the read, so the day's deadline notice does not depend on the
        // mailbox being reachable.
        if (notices) notices->markDay(model, now, context_.utcOffset(now));
        // A failed read is still a change to store: it sets the error but leaves the cursor and
        // the last time alone, so the next read resumes from the same place.
        if (!batch) {
            current->error = batch.error().replyCode();
            return {};
        }
        if (notices) notices->beforeIntake(model, *current);
        const std::size_t added =
            insertRecords(model, account.id, std::move(batch->messages), *context_.rules);
        if (notices) notices->afterIntake(model, account.id);
        current->last = now;
        current->error.clear();
        current->cursor = batch->cursor;
        // For a direct account the mark stays once set, since a later read from the cursor says
        // nothing about what an earlier one left out. Other accounts take the value of the latest
        // read.
        current->limited = batch->limited || (current->limited && isDirect(*current));
        // The next pass follows at once only when this one made progress: a
        // server that reports more on every read but delivers nothing new
        // waits for the ticker like any other.
        more = batch->more && added > 0;
        return {};
    });
    // Must come before the returns below, or findings of a change that was not stored would remain
    // for the next account.
    if (notices) notices->settle(stored.has_value());
    // A stale read is dropped silently; only a real store failure is reported as an error.
    if (discarded) return;
    if (!stored) {
        context_.notify("error", jsonString(codes::kStorage));
        return;
    }
    context_.changed();
    // Posts to the same single slot as any other request, so the follow-up pass starts after this
    // one and covers all active accounts.
    if (more) enqueue();
}

} // namespace qh
