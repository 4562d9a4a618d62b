// Synchronisation: passes, the read and store phases of one account, the
// wake-up loop, with fake mail servers and a fake keychain.
#include <thread>

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.hpp"

namespace qh {
namespace {

using testing::EngineFixture;
using testing::withAccounts;

// Every account gets an e-mail address, but IMAP accounts also get a user name that differs from
// it, so the recorded calls show which of the two was used to log in.
Account account(const std::string& id, const std::string& provider, bool active = true) {
    Account a;
    a.id = id;
    a.provider = provider;
    a.email = id + "@gmx.de";
    a.active = active;
    a.revision = 1;
    if (provider == "imap") {
        a.imapServer = "imap.example.org";
        a.imapPort = 993;
        a.imapUsername = "login-" + id;
    }
    return a;
}

// The localId depends only on the subject, so two messages with the same subject count as the same
// message. The tests for known messages rely on this.
Message message(const std::string& subject) {
    Message m;
    m.localId = "7:" + subject;
    m.subject = subject;
    m.sender = "Shop <info@shop.example>";
    m.date = "2025-03-12T08:00:00Z";
    m.body = "Ihre Bestellung ist unterwegs.";
    return m;
}

// The flags more and limited keep their defaults; tests that need them set them on the result. An
// empty subject list still carries the cursor.
InboxBatch batchOf(const std::vector<std::string>& subjects, Cursor cursor) {
    InboxBatch b;
    for (const auto& s : subjects)
        b.messages.push_back(message(s));
    b.cursor = cursor;
    return b;
}

// std::count returns a signed number; the cast lets callers compare with unsigned literals.
template <class T> std::size_t count(const std::vector<T>& items, const T& item) {
    return static_cast<std::size_t>(std::count(items.begin(), items.end(), item));
}

// The passwords of accounts stored as keychain-backed.
void keychainHolds(EngineFixture& f, const Account& a, const std::string& secret) {
    f.vault.entries[secretKey(a)] = secret;
}

// A pass with nothing to read does not even announce itself: no "syncing" events are sent.
TEST(Sync, WithoutActiveAccountsAPassDoesNothing) {
    EngineFixture f(withAccounts({account("off", "gmx", false)}));
    f.engine->syncAll(f.token);
    EXPECT_TRUE(f.takeEvents().empty());
    EXPECT_TRUE(f.gmx->takeCalls().empty());
}

TEST(Sync, APassReadsEveryActiveAccountAndStoresItsMessages) {
    const Account gmx = account("g", "gmx");
    const Account imap = account("i", "imap");
    // The inactive account sits between the two active ones, so the test also shows that skipping
    // it does not end the pass.
    EngineFixture f(withAccounts({gmx, account("off", "gmx", false), imap}));
    keychainHolds(f, gmx, "geheim");
    keychainHolds(f, imap, "geheim");
    f.gmx->onRead = [](const CancelToken&, std::string_view, Cursor) {
        return batchOf({"Paket unterwegs"}, {5, 10});
    };
    f.imap->onRead = [](const CancelToken&, std::string_view, Cursor) {
        return batchOf({"Rechnung März", "Termin"}, {9, 3});
    };
    f.engine->syncAll(f.token);

    // One pair of "syncing" events frames the whole pass, and each account that was read adds its
    // own "changed null" in between.
    EXPECT_EQ(f.takeEvents(),
              (std::vector<std::string>{"syncing true", "changed null", "changed null", "syncing false"}));
    EXPECT_EQ(f.gmx->takeCalls(), std::vector<std::string>{"read g@gmx.de"});
    // The IMAP client is set up with the account's own server and port and logs in with
    // imapUsername, while GMX above is read with the e-mail address.
    EXPECT_EQ(f.imap->takeCalls(),
              (std::vector<std::string>{"client imap.example.org imap.example.org:993", "read login-i"}));
    const Account* g = f.account("g");
    EXPECT_EQ(g->cursor, (Cursor{5, 10}));
    EXPECT_EQ(g->last, Instant::fromUnix(f.nowSeconds));
    EXPECT_EQ(f.account("i")->cursor, (Cursor{9, 3}));
    const auto snap = f.engine->snapshot();
    ASSERT_EQ(snap.records.size(), 3u);
    EXPECT_EQ(std::count_if(snap.records.begin(), snap.records.end(),
                            [](const Record* r) { return r->account == "i"; }),
              2);
    EXPECT_FALSE(f.engine->syncing());
}

TEST(Sync, ReadFailuresBecomeTheAccountsErrorCode) {
    // vaultSecret is put into the fake keychain even for session-only accounts. Their password
    // errors together with vaultAsked being false show that the keychain was not consulted,
    // although it held an entry.
    struct Case {
        const char* name;
        Account account;
        std::string vaultSecret;
        std::string vaultFailure;
        std::string expected;
        bool vaultAsked;
    };
    Account sessionGMX = account("s", "gmx");
    sessionGMX.sessionOnly = true;
    Account sessionIMAP = account("t", "imap");
    sessionIMAP.sessionOnly = true;
    Account badServer = account("b", "imap");
    // A host name without a dot is refused with imap_server. The table expects vaultAsked to be
    // true for it, so the keychain is still asked.
    badServer.imapServer = "no-dot";
    const std::vector<Case> cases{
        {"session-only GMX without password", sessionGMX, "geheim", "", "app_password", false},
        {"session-only IMAP without password", sessionIMAP, "geheim", "", "imap_password", false},
        {"keychain error", account("k", "gmx"), "", "keychain_wait", "keychain_wait", true},
        {"keychain empty", account("e", "imap"), "", "", "imap_password", true},
        {"wrong password", account("w", "gmx"), "falsch", "", "imap_login", true},
        {"bad server", badServer, "geheim", "", "imap_server", true},
    };
    for (const Case& c : cases) {
        EngineFixture f(withAccounts({c.account}));
        // Session-only accounts load inactive; these were signed in again.
        ASSERT_TRUE(f.store->change([](Model& m) -> Status {
            m.accounts[0].active = true;
            return {};
        }));
        // An empty secret stores no entry at all, which is the "keychain empty" case.
        if (!c.vaultSecret.empty()) keychainHolds(f, c.account, c.vaultSecret);
        f.vault.failWith = c.vaultFailure;
        f.engine->syncAccount(f.token, c.account);
        const Account* stored = f.account(c.account.id);
        EXPECT_EQ(stored->error, c.expected) << c.name;
        EXPECT_EQ(!f.vault.takeLog().empty(), c.vaultAsked) << c.name;
        // last stays zero because a failed read does not count as a sync, yet storing the error
        // code is a change that sends one event.
        EXPECT_TRUE(stored->last.isZero()) << c.name;
        EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"changed null"}) << c.name;
    }
}

TEST(Sync, AFailedReadKeepsCursorAndLastAndTheNextSuccessClearsTheError) {
    Account a = account("g", "gmx");
    a.cursor = {4, 40};
    a.last = Instant::fromUnix(1700000000);
    EngineFixture f(withAccounts({a}));
    keychainHolds(f, a, "geheim");
    // The return type is spelled out because the body only returns fail(), from which the compiler
    // would not deduce Result<InboxBatch>.
    f.gmx->onRead = [](const CancelToken&, std::string_view, Cursor) -> Result<InboxBatch> {
        return fail("network");
    };
    f.engine->syncAccount(f.token, a);
    EXPECT_EQ(f.account("g")->error, "network");
    EXPECT_EQ(f.account("g")->cursor, (Cursor{4, 40}));
    EXPECT_EQ(f.account("g")->last, a.last);

    // The next read starts from the cursor kept through the failure. Its batch is empty, so a
    // success without messages is enough to clear the error and move the cursor from {4, 40} to
    // {4, 41}.
    f.gmx->onRead = [](const CancelToken&, std::string_view, Cursor cursor) {
        EXPECT_EQ(cursor, (Cursor{4, 40}));
        return batchOf({}, {4, 41});
    };
    f.engine->syncAccount(f.token, a);
    EXPECT_EQ(f.account("g")->error, "");
    EXPECT_EQ(f.account("g")->cursor, (Cursor{4, 41}));
}

TEST(Sync, LimitedStaysForDirectAccounts) {
    Account a = account("g", "gmx");
    EngineFixture f(withAccounts({a}));
    keychainHolds(f, a, "geheim");
    bool limited = true;
    // limited is captured by reference, so changing it below alters what the second read reports.
    // The account must keep the flag even though that read no longer sets it.
    f.gmx->onRead = [&](const CancelToken&, std::string_view, Cursor) {
        InboxBatch b;
        b.limited = limited;
        return b;
    };
    f.engine->syncAccount(f.token, a);
    EXPECT_TRUE(f.account("g")->limited);
    limited = false;
    f.engine->syncAccount(f.token, a);
    EXPECT_TRUE(f.account("g")->limited);
}

TEST(Sync, AReadOverlappedByAChangeOfTheAccountIsDiscarded) {
    // During the read the account is signed out, removed, or connected anew.
    for (const std::string change : {"sign_out", "remove", "reconnect"}) {
        Account a = account("g", "gmx");
        EngineFixture f(withAccounts({a}));
        keychainHolds(f, a, "geheim");
        // The callback runs in the middle of the read, so the account changes after syncAccount
        // has started and before its result could be stored.
        f.gmx->onRead = [&](const CancelToken&, std::string_view, Cursor) {
            if (change == "reconnect") {
                EXPECT_TRUE(f.store->change([](Model& m) -> Status {
                    // Raising the revision is all that "reconnect" does here. The account is still
                    // present and active, so the revision alone has to mark the read as outdated.
                    ++m.accounts[0].revision;
                    return {};
                }));
            } else {
                EXPECT_TRUE(f.engine->disconnect(f.token, "g", change == "remove"));
            }
            // Removes the events of the change itself, so that the check after the sync would show
            // only an event sent for the late batch.
            f.takeEvents();
            return batchOf({"Zu spät"}, {1, 1});
        };
        f.engine->syncAccount(f.token, a);
        EXPECT_TRUE(f.takeEvents().empty()) << change;
        EXPECT_TRUE(f.store->snapshot()->records.empty()) << change;
    }
}

TEST(Sync, AFailedWriteReportsStorageAndKeepsTheCursor) {
    Account a = account("g", "gmx");
    EngineFixture f(withAccounts({a}));
    keychainHolds(f, a, "geheim");
    f.gmx->onRead = [](const CancelToken&, std::string_view, Cursor) { return batchOf({"Neu"}, {2, 2}); };
    // Set only after the fixture is built, so the failure hits the write of the sync and not the
    // setup.
    f.files.failing = true;
    f.engine->syncAccount(f.token, a);
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"error \"storage\""});
    // The snapshot must not run ahead of the file: with the write failed, neither the record nor
    // the cursor {2, 2} appears, so the next read starts from the old position.
    EXPECT_EQ(f.account("g")->cursor, Cursor{});
    EXPECT_TRUE(f.store->snapshot()->records.empty());
}

TEST(Sync, ABatchWithMoreWaitingAsksForTheNextPass) {
    Account a = account("g", "gmx");
    EngineFixture f(withAccounts({a}));
    keychainHolds(f, a, "geheim");
    int reads = 0;
    f.gmx->onRead = [&](const CancelToken&, std::string_view, Cursor) {
        ++reads;
        // Each read delivers a new subject, "Teil 1" to "Teil 3", because a pass follows at once
        // only if the batch added a record. more is true for reads 1 and 2 and false for read 3,
        // which ends the chain.
        InboxBatch b = batchOf({"Teil " + std::to_string(reads)}, {1, static_cast<std::uint32_t>(reads)});
        b.more = reads < 3;
        return b;
    };
    // The poller runs three passes without a tick: the first at start, two
    // more because the reader reported more.
    std::thread poller([&] { f.engine->poll(f.token); });
    // Wait for the third pass before cancelling, or the token could end the poller early. reads is
    // written on the poller's thread and looked at only after the join.
    EXPECT_TRUE(f.waitForEvents("syncing false", 3));
    f.token.cancel();
    poller.join();
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(f.store->snapshot()->records.size(), 3u);
}

TEST(Sync, MoreWaitingAsksForTheNextPassOnlyAfterProgress) {
    // A server that reports more on every read: the next pass follows at once
    // only when the batch added a record; copies of known messages, an empty
    // batch or a failed read leave it to the ticker.
    struct Case {
        const char* name;
        std::vector<std::string> subjects;
        bool failed;
        bool nextPassAtOnce;
    };
    const std::vector<Case> cases{
        {"new message", {"Neu"}, false, true},
        {"new beside a known one", {"Bekannt", "Neu"}, false, true},
        {"nothing delivered", {}, false, false},
        {"only known messages", {"Bekannt", "Bekannt"}, false, false},
        {"failed read", {"Neu"}, true, false},
    };
    for (const Case& c : cases) {
        Account a = account("g", "gmx");
        EngineFixture f(withAccounts({a}));
        keychainHolds(f, a, "geheim");
        // The first sync stores "Bekannt" with cursor {1, 1}, so each case starts with one known
        // message.
        f.gmx->onRead = [](const CancelToken&, std::string_view, Cursor) {
            return batchOf({"Bekannt"}, {1, 1});
        };
        f.engine->syncAccount(f.token, a);
        ASSERT_EQ(f.store->snapshot()->records.size(), 1u) << c.name;
        f.gmx->onRead = [&](const CancelToken&, std::string_view, Cursor) -> Result<InboxBatch> {
            if (c.failed) return fail("network");
            InboxBatch b = batchOf(c.subjects, {1, 200});
            b.more = true;
            return b;
        };
        // No poller runs in this test, so a requested pass is not carried out and stays visible
        // through passRequested.
        f.engine->syncAccount(f.token, a);
        EXPECT_EQ(f.engine->passRequested(), c.nextPassAtOnce) << c.name;
        // The cursor moves on either way.
        EXPECT_EQ(f.account("g")->cursor, c.failed ? (Cursor{1, 1}) : (Cursor{1, 200})) << c.name;
    }
}

TEST(Sync, RequestsDuringAPassMergeIntoOneMorePass) {
    Account a = account("g", "gmx");
    EngineFixture f(withAccounts({a}));
    keychainHolds(f, a, "geheim");
    std::mutex m;
    std::condition_variable cv;
    int reads = 0;
    bool release = false;
    // The reader holds the first pass open until release is set, which gives the test time to send
    // requests during it. release then stays true, so the second read passes straight through.
    f.gmx->onRead = [&](const CancelToken&, std::string_view, Cursor) {
        std::unique_lock lock(m);
        ++reads;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return InboxBatch{};
    };
    std::thread poller([&] { f.engine->poll(f.token); });
    {
        // Waits until the first read is really under way; requests sent earlier might be merged
        // into the first pass and prove nothing.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return reads == 1; });
    }
    EXPECT_TRUE(f.engine->syncing());
    f.engine->enqueue();
    f.engine->enqueue();
    {
        // release is changed under the mutex the reader waits with, so the reader cannot miss the
        // notification between testing the flag and going to sleep.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(f.waitForEvents("syncing false", 2));
    // A pending request would win over the cancellation and show as a third
    // pass before the poller returns.
    f.token.cancel();
    poller.join();
    // Two requests during one pass lead to one further pass: the initial pass plus the merged one
    // make 2 starts and 2 reads, not 3.
    EXPECT_EQ(count(f.takeEvents(), std::string("syncing true")), 2u);
    EXPECT_EQ(reads, 2);
}

TEST(Sync, TheEndOfTheRequestStreamStopsAPassBeforeTheNextAccount) {
    Account first = account("a", "gmx");
    Account second = account("b", "gmx");
    EngineFixture f(withAccounts({first, second}));
    keychainHolds(f, first, "geheim");
    keychainHolds(f, second, "geheim");
    f.gmx->onRead = [&](const CancelToken&, std::string_view, Cursor) {
        // The token ends while the first account is being read. Its batch is still returned but
        // must not be stored, the second account is not read, and "syncing false" is sent all the
        // same so that the pass is closed.
        f.token.cancel();
        return batchOf({"Abgebrochen"}, {1, 1});
    };
    f.engine->syncAll(f.token);
    EXPECT_EQ(f.gmx->takeCalls(), std::vector<std::string>{"read a@gmx.de"});
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"syncing true", "syncing false"}));
    EXPECT_TRUE(f.store->snapshot()->records.empty());
}

TEST(Sync, SessionOnlyAccountsAreNotReadAfterARestart) {
    Account a = account("g", "gmx");
    a.sessionOnly = true;
    EngineFixture f(withAccounts({a}));
    // The account was handed over as active; loading the model switches it off because it is
    // session-only.
    EXPECT_FALSE(f.account("g")->active);
    f.engine->syncAll(f.token);
    EXPECT_TRUE(f.takeEvents().empty());
    EXPECT_TRUE(f.gmx->takeCalls().empty());
}

TEST(Sync, ExpiryLoopStopsWithItsToken) {
    EngineFixture f;
    // The token may end before the loop starts or while it waits, and expire must return in both
    // cases. If it did not, join would hang, so a failure shows as a test that never finishes.
    std::thread ticker([&] { f.engine->expire(f.token); });
    f.token.cancel();
    ticker.join();
}

} // namespace
} // namespace qh
