// IMAP accounts: input checks, presets, the keychain path, the account limit,
// concurrent changes, and sign-out and removal of every provider.
#include <gtest/gtest.h>

#include "core/engine/mail_address.hpp"
#include "core/model/text.hpp"
#include "tests/engine/engine_fixture.hpp"

namespace qh {
namespace {

using testing::codeOf;
using testing::EngineFixture;
using testing::fullOfOtherAccounts;

// The defaults equal the server and port of the iCloud preset, so typed() and preset("icloud")
// name the same account. With no username set, the address serves as the login, and "geheim" is
// the password the fake server accepts.
IMAPOptions typed(std::string server = "imap.mail.me.com", std::int64_t port = 993) {
    IMAPOptions o;
    o.email = "Anna.Berg@example.org";
    o.server = std::move(server);
    o.port = port;
    o.password = "geheim";
    return o;
}

// Empties the server and sets port 0, which would be refused if typed, so a successful sign-in
// shows that both came from the preset.
IMAPOptions preset(std::string id) {
    IMAPOptions o = typed("", 0);
    o.preset = std::move(id);
    return o;
}

// A record belongs to an account through this id alone, so an id that matches no account, such as
// "import", gives a record that account removal must leave.
Record recordOf(const std::string& account) {
    Record r;
    r.id = "rec-" + account;
    r.account = account;
    r.brief.category = "privat";
    return r;
}

TEST(MailAddress, OnlyABareAddrSpecIsAccepted) {
    struct Case {
        const char* text;
        bool bare;
    };
    // Forms with a display name, angle brackets, a comment, a quoted local part or an address
    // literal are refused although mail headers may use them. Letters outside ASCII are accepted
    // as UTF-8, but the lone byte 0xff is not valid UTF-8.
    for (const Case& c : {Case{"anna@example.org", true},
                          Case{"Anna.Berg+news@mail.example.org", true},
                          Case{"o'brien!#$%&*/=?^_`{|}~-@x.example", true},
                          Case{"jörg@bücher.example", true},
                          Case{"a@localhost", true},
                          Case{"Anna <anna@example.org>", false},
                          Case{"<anna@example.org>", false},
                          Case{"anna@example.org (Anna)", false},
                          Case{"\"anna berg\"@example.org", false},
                          Case{"anna@[192.0.2.1]", false},
                          Case{"anna.@example.org", false},
                          Case{"an..na@example.org", false},
                          Case{"anna@example..org", false},
                          Case{"anna@", false},
                          Case{"@example.org", false},
                          Case{"anna", false},
                          Case{"a@b@example.org", false},
                          Case{"a b@example.org", false},
                          Case{"a@example.org, b@example.org", false},
                          Case{"\xff@example.org", false}}) {
        EXPECT_EQ(isBareAddress(c.text), c.bare) << c.text;
    }
}

TEST(ImapAccounts, APresetAndItsTypedServerAreTheSameAccount) {
    EngineFixture f;
    const auto byPreset = f.engine->attachIMAP(f.token, preset("icloud"));
    ASSERT_TRUE(byPreset) << byPreset.error().describe();
    // The id covers server, port and login, but not the preset or the label. The NUL between port
    // and login keeps the two parts distinct, and the login keeps its upper case.
    EXPECT_EQ(byPreset->id,
              digest(std::string("imap:imap.mail.me.com:993") + '\0' + "Anna.Berg@example.org"));
    EXPECT_EQ(byPreset->label, "iCloud Mail");
    EXPECT_EQ(byPreset->imapPreset, "icloud");
    EXPECT_EQ(byPreset->imapServer, "imap.mail.me.com");
    EXPECT_EQ(byPreset->imapPort, 993);
    EXPECT_EQ(byPreset->imapUsername, "Anna.Berg@example.org");
    EXPECT_TRUE(byPreset->active && byPreset->sessionOnly && !byPreset->retainKeychainEntry);
    // The "client" line comes from the fixture's factory and shows the endpoint before the login
    // is checked on it.
    EXPECT_EQ(f.imap->takeCalls(), (std::vector<std::string>{"client imap.mail.me.com imap.mail.me.com:993",
                                                             "check Anna.Berg@example.org"}));
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"changed null"});

    // Spaces, upper case and the trailing dot must be removed before the id is computed, or the
    // same mailbox would be stored twice.
    const auto byServer = f.engine->attachIMAP(f.token, typed(" IMAP.Mail.Me.com. "));
    ASSERT_TRUE(byServer);
    EXPECT_EQ(byServer->id, byPreset->id);
    // Attaching again overwrites the description with that of the new request, so the preset and
    // its label are gone while the id stays.
    EXPECT_EQ(byServer->label, "IMAP");
    EXPECT_EQ(byServer->imapPreset, "");
    // The second sign-in raised the revision from 1 to 2 on the same entry.
    EXPECT_EQ(byServer->revision, 2u);
    EXPECT_EQ(f.store->snapshot()->accounts.size(), 1u);

    // Another login on the same server is another account.
    IMAPOptions other = typed();
    // The address is unchanged and only the login differs. The spaces are trimmed before the login
    // goes into the id.
    other.username = " zweit ";
    const auto second = f.engine->attachIMAP(f.token, other);
    ASSERT_TRUE(second);
    EXPECT_NE(second->id, byPreset->id);
    EXPECT_EQ(second->imapUsername, "zweit");
    // The session password is what the synchronisation reads with.
    f.imap->takeCalls();
    f.engine->syncAccount(f.token, *second);
    // The read uses the login, not the address. Only the last call is compared, as a client may be
    // made before it.
    EXPECT_EQ(f.imap->takeCalls().back(), "read zweit");
}

TEST(ImapAccounts, BadInputIsRefusedBeforeAnyNetwork) {
    struct Case {
        const char* name;
        IMAPOptions options;
        std::string expected;
    };
    // Starts from valid input and changes one field, so the expected code can come from nothing
    // else.
    auto with = [](auto change) {
        IMAPOptions o = typed();
        change(o);
        return o;
    };
    // The long address has 243 + 12 = 255 bytes, one over the limit. A line break in the login
    // would end the IMAP command early, and "gmx" is no IMAP preset, since those mailboxes sign in
    // with a mailed code.
    const std::vector<Case> cases{
        {"display name", with([](IMAPOptions& o) { o.email = "Anna <anna@example.org>"; }), "imap_address"},
        {"angle brackets", with([](IMAPOptions& o) { o.email = "<anna@example.org>"; }), "imap_address"},
        {"long address", with([](IMAPOptions& o) { o.email = std::string(243, 'a') + "@example.org"; }),
         "imap_address"},
        {"login with line break", with([](IMAPOptions& o) { o.username = "anna\nA1 LOGOUT"; }),
         "imap_address"},
        {"long login", with([](IMAPOptions& o) { o.username = std::string(255, 'a'); }), "imap_address"},
        {"unknown preset", with([](IMAPOptions& o) { o.preset = "gmx"; }), "imap_server"},
        {"port 0", typed("imap.example.org", 0), "imap_server"},
        {"port 65536", typed("imap.example.org", 65536), "imap_server"},
        {"IP address", typed("192.0.2.7", 993), "imap_server"},
        {"no password", with([](IMAPOptions& o) { o.password = ""; }), "imap_password"},
        {"spaces only", with([](IMAPOptions& o) { o.password = "   "; }), "imap_password"},
        {"long password", with([](IMAPOptions& o) { o.password = std::string(513, 'p'); }), "imap_password"},
        {"password with CR", with([](IMAPOptions& o) { o.password = "ge\rheim"; }), "imap_password"},
    };
    // A new fixture for each case, so that no account or log entry of an earlier case can hide a
    // difference.
    for (const Case& c : cases) {
        EngineFixture f;
        EXPECT_EQ(codeOf(f.engine->attachIMAP(f.token, c.options)), c.expected) << c.name;
        // The factory logs every client it makes, so an empty log means that not even a client was
        // created.
        EXPECT_TRUE(f.imap->takeCalls().empty()) << c.name;
        EXPECT_TRUE(f.vault.takeLog().empty()) << c.name;
    }
    // A preset ignores the typed port; 254 bytes of address are accepted.
    EngineFixture f;
    IMAPOptions o = preset("webde");
    // This port would be refused if it were typed for a server. The address below has 242 + 12 =
    // 254 bytes, the longest accepted.
    o.port = 70000;
    o.email = std::string(242, 'a') + "@example.org";
    EXPECT_TRUE(f.engine->attachIMAP(f.token, o));
}

TEST(ImapAccounts, AWrongPasswordStoresNothing) {
    EngineFixture f;
    IMAPOptions o = typed();
    o.password = "falsch";
    EXPECT_EQ(codeOf(f.engine->attachIMAP(f.token, o)), "imap_login");
    // The account is written after the login check, so a refused login leaves neither an account
    // nor an event.
    EXPECT_TRUE(f.store->snapshot()->accounts.empty());
    EXPECT_TRUE(f.takeEvents().empty());
}

TEST(ImapAccounts, AnEmptyPasswordUsesTheKeychainOfAKeychainBackedAccount) {
    EngineFixture f;
    const auto first = f.engine->attachIMAP(f.token, typed());
    ASSERT_TRUE(first);
    // Brings the account into the state under test: the password is in the keychain, the account
    // is no longer session-only, and the sign-out then leaves both account and entry in place.
    ASSERT_TRUE(f.engine->remember(f.token, first->id));
    ASSERT_TRUE(f.engine->disconnect(f.token, first->id, false));
    f.vault.takeLog();

    IMAPOptions again = typed();
    again.password.clear();
    const auto back = f.engine->attachIMAP(f.token, again);
    ASSERT_TRUE(back) << back.error().describe();
    // IMAP entries are keyed by the account id, because one address can have several logins or
    // servers.
    EXPECT_EQ(f.vault.takeLog(), std::vector<std::string>{"read imap:" + first->id});
    // A password read from the keychain keeps the account keychain-backed. Such an account needs
    // no mark, as its removal deletes the entry anyway.
    EXPECT_FALSE(back->sessionOnly);
    EXPECT_FALSE(back->retainKeychainEntry);
    EXPECT_TRUE(back->active);

    // A typed password makes it session-only, its keychain entry still marked.
    const auto typedAgain = f.engine->attachIMAP(f.token, typed());
    ASSERT_TRUE(typedAgain);
    EXPECT_TRUE(typedAgain->sessionOnly);
    EXPECT_TRUE(typedAgain->retainKeychainEntry);

    // A keychain failure ends the attempt with its code.
    ASSERT_TRUE(f.engine->remember(f.token, first->id));
    f.vault.failWith = "keychain_-25300";
    EXPECT_EQ(codeOf(f.engine->attachIMAP(f.token, again)), "keychain_-25300");
}

TEST(ImapAccounts, TheSeventeenthAccountIsRefusedBeforeTheLogin) {
    const Model full = fullOfOtherAccounts("apple");
    EngineFixture f(full);
    EXPECT_EQ(codeOf(f.engine->attachIMAP(f.token, typed())), "account_limit");
    // The limit is checked before a client is made, so the user's password is not sent for an
    // account that could not be stored.
    EXPECT_TRUE(f.imap->takeCalls().empty());

    EngineFixture g;
    const auto mine = g.engine->attachIMAP(g.token, typed());
    ASSERT_TRUE(mine);
    ASSERT_TRUE(g.store->change([&](Model& m) -> Status {
        // Fifteen others and the account attached above make exactly the sixteen that are allowed.
        for (int i = 0; i < 15; ++i)
            m.accounts.push_back(full.accounts[static_cast<std::size_t>(i)]);
        return {};
    }));
    // The limit applies to new ids only. This id is already stored, so the list does not grow.
    EXPECT_TRUE(g.engine->attachIMAP(g.token, typed())); // one of the 16 again
}

TEST(ImapAccounts, AChangeDuringTheLoginCheckIsBusy) {
    EngineFixture f;
    const auto first = f.engine->attachIMAP(f.token, typed());
    ASSERT_TRUE(first);
    // The fake server calls this in the middle of its check, on the same thread. The sign-out must
    // therefore be able to finish while attachIMAP waits for the server, so no lock that
    // disconnect needs may be held there.
    f.imap->duringCheck = [&] { EXPECT_TRUE(f.engine->disconnect(f.token, first->id, false)); };
    // The password was right, but the account changed after attachIMAP had looked at it. Storing
    // the result would silently undo the sign-out.
    EXPECT_EQ(codeOf(f.engine->attachIMAP(f.token, typed())), "busy");
    // Without this reset the next attempt would be signed out during its check too.
    f.imap->duringCheck = nullptr;
    const auto back = f.engine->attachIMAP(f.token, typed());
    ASSERT_TRUE(back);
    // The first sign-in gave revision 1, the sign-out 2 and this sign-in 3; the busy attempt added
    // nothing.
    EXPECT_EQ(back->revision, 3u);
}

TEST(Disconnect, SignOutKeepsRecordsAndKeychainRemovalDeletesBoth) {
    EngineFixture f;
    const auto a = f.engine->attachIMAP(f.token, typed());
    ASSERT_TRUE(a);
    ASSERT_TRUE(f.engine->remember(f.token, a->id));
    ASSERT_TRUE(f.store->change([&](Model& m) -> Status {
        // One record belongs to the account and one to no account, so the checks below can tell
        // deleting by account from deleting everything.
        m.records = {recordOf(a->id), recordOf("import")};
        return {};
    }));
    f.vault.takeLog();
    f.takeEvents();

    ASSERT_TRUE(f.engine->disconnect(f.token, a->id, false));
    EXPECT_TRUE(f.vault.takeLog().empty());
    EXPECT_FALSE(f.account(a->id)->active);
    // Signing out deletes no records. The store still has both, while the engine's snapshot leaves
    // out those of the inactive account.
    EXPECT_EQ(f.store->snapshot()->records.size(), 2u);
    EXPECT_EQ(f.engine->snapshot().records.size(), 1u); // hidden while signed out
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"changed null"});

    // A keychain failure during removal leaves everything in place.
    f.vault.failWith = "keychain_wait";
    // The keychain entry has to go before the stored account. In the other order a failure here
    // would leave a password behind with no account pointing to it.
    EXPECT_EQ(codeOf(f.engine->disconnect(f.token, a->id, true)), "keychain_wait");
    EXPECT_NE(f.account(a->id), nullptr);
    EXPECT_EQ(f.store->snapshot()->records.size(), 2u);
    f.vault.failWith.clear();
    f.vault.takeLog();

    // The account is already signed out, and removal works all the same. The vault is asked once,
    // under the key the password was saved with.
    ASSERT_TRUE(f.engine->disconnect(f.token, a->id, true));
    EXPECT_EQ(f.vault.takeLog(), std::vector<std::string>{"remove imap:" + a->id});
    EXPECT_TRUE(f.vault.entries.empty());
    EXPECT_EQ(f.account(a->id), nullptr);
    // The record that remains is the one of "import".
    EXPECT_EQ(f.store->snapshot()->records.size(), 1u);
    EXPECT_EQ(codeOf(f.engine->disconnect(f.token, a->id, true)), "account_missing");
}

TEST(Disconnect, KeychainStepsFollowTheAccountsKind) {
    struct Case {
        const char* provider;
        bool sessionOnly;
        bool retain;
        std::vector<std::string> vaultLog;
    };
    // An entry is removed if the account is keychain-backed or carries the mark. The first case
    // has neither, and Apple accounts have no keychain step. The keys differ too: the prefixed id
    // for IMAP, the plain address for GMX.
    const std::vector<Case> cases{
        {"imap", true, false, {}},
        {"imap", true, true, {"remove imap:x"}},
        {"gmx", false, false, {"remove x@gmx.de"}},
        {"apple", false, false, {}},
    };
    for (const Case& c : cases) {
        Account a;
        a.id = "x";
        a.provider = c.provider;
        a.email = "x@gmx.de";
        a.sessionOnly = c.sessionOnly;
        a.retainKeychainEntry = c.retain;
        Model m;
        m.accounts = {a};
        EngineFixture f(m);
        ASSERT_TRUE(f.engine->disconnect(f.token, "x", true)) << c.provider;
        EXPECT_EQ(f.vault.takeLog(), c.vaultLog) << c.provider;
        EXPECT_TRUE(f.store->snapshot()->accounts.empty());
    }
}

TEST(Disconnect, SigningOutAGMXAccountEndsItsPendingChallenge) {
    EngineFixture f;
    const auto view = f.engine->begin(f.token, "anna@gmx.de", "geheim", "");
    ASSERT_TRUE(view);
    const auto account = f.engine->confirm(f.token, "anna@gmx.de", view->token, f.gmx->code());
    ASSERT_TRUE(account);
    f.advance(61);
    // An account that is already connected can have a new challenge pending, for example while its
    // user signs in again.
    const auto pending = f.engine->begin(f.token, "anna@gmx.de", "geheim", "");
    ASSERT_TRUE(pending);
    ASSERT_TRUE(f.engine->disconnect(f.token, account->id, false));
    // Token and code are both right and no time has passed, so code_expired can only come from the
    // sign-out. Otherwise the mailed code could sign the account in again after the user had left
    // it.
    EXPECT_EQ(codeOf(f.engine->confirm(f.token, "anna@gmx.de", pending->token, f.gmx->code())),
              "code_expired");
    // Signed out, the account has no session password any more.
    EXPECT_EQ(codeOf(f.engine->remember(f.token, account->id)), "account_missing");
}

} // namespace
} // namespace qh

namespace qh {
namespace {

// Two accounts of different providers share one address. Session passwords must not be dropped by
// address alone, or removing the Apple account would leave the GMX account unable to read.
TEST(Disconnect, AnAppleAccountLeavesTheGMXPasswordOfTheSameAddress) {
    Account apple;
    apple.id = "apple-anna";
    apple.provider = "apple";
    apple.email = "anna@gmx.de";
    apple.active = true;
    Model m;
    m.accounts = {apple};
    EngineFixture f(m);
    const auto view = f.engine->begin(f.token, "anna@gmx.de", "geheim", "");
    ASSERT_TRUE(view);
    const auto gmx = f.engine->confirm(f.token, "anna@gmx.de", view->token, f.gmx->code());
    ASSERT_TRUE(gmx);
    // Removal, not just sign-out, is the stronger case, as it clears the most that belongs to the
    // account.
    ASSERT_TRUE(f.engine->disconnect(f.token, apple.id, true));
    // The GMX account still reads with its session password.
    f.gmx->takeCalls();
    f.engine->syncAccount(f.token, *gmx);
    EXPECT_EQ(f.gmx->takeCalls(), std::vector<std::string>{"read anna@gmx.de"});
    // The fake refuses a missing or wrong password with imap_login, so an empty error shows that
    // the session password is still there.
    EXPECT_EQ(f.account(gmx->id)->error, "");
}

// Once the request's token has ended, no operation that changes the store
// stores anything, sends an event or touches the keychain or a server.
TEST(EndedRequest, OperationsThatChangeTheStoreFailWithTimeout) {
    // Prepares something for each operation to act on: a connected session-only account and a
    // pending challenge. With neither, the calls could fail for another reason than the ended
    // token.
    EngineFixture f;
    const auto imap = f.engine->attachIMAP(f.token, typed());
    ASSERT_TRUE(imap);
    const auto view = f.engine->begin(f.token, "anna@gmx.de", "geheim", "");
    ASSERT_TRUE(view);
    // The file is compared as a whole, which also catches a write that the model in memory would
    // not show.
    const std::string before = testing::readFile(f.dir / "state.json");
    f.takeEvents();
    f.vault.takeLog();
    f.imap->takeCalls();

    CancelToken ended;
    ended.cancel();
    // The right code is used on purpose: the token is looked at before the challenge, so timeout
    // wins over a success.
    EXPECT_EQ(codeOf(f.engine->confirm(ended, "anna@gmx.de", view->token, f.gmx->code())), "timeout");
    EXPECT_EQ(codeOf(f.engine->remember(ended, imap->id)), "timeout");
    EXPECT_EQ(codeOf(f.engine->attachIMAP(ended, typed())), "timeout");
    EXPECT_EQ(codeOf(f.engine->disconnect(ended, imap->id, false)), "timeout");
    EXPECT_EQ(codeOf(f.engine->disconnect(ended, imap->id, true)), "timeout");

    EXPECT_EQ(testing::readFile(f.dir / "state.json"), before);
    EXPECT_TRUE(f.takeEvents().empty());
    EXPECT_TRUE(f.vault.takeLog().empty());
    // The log is empty of "client" lines too, so attachIMAP stopped before it made a client.
    EXPECT_TRUE(f.imap->takeCalls().empty());
    // The challenge is still pending and no try was spent on it.
    EXPECT_TRUE(f.engine->confirm(f.token, "anna@gmx.de", view->token, f.gmx->code()));
}

TEST(EndedRequest, ATokenEndingDuringTheKeychainSaveStoresNoMore) {
    EngineFixture f;
    const auto imap = f.engine->attachIMAP(f.token, typed());
    ASSERT_TRUE(imap);
    f.takeEvents();
    CancelToken request;
    // Ends the request while the save is open. The fake vault does not look at the token and
    // finishes the save, so remember has to check the token again afterwards.
    f.vault.gate = [&] { request.cancel(); };
    EXPECT_EQ(codeOf(f.engine->remember(request, imap->id)), "timeout");
    f.vault.gate = nullptr;
    const Account* a = f.account(imap->id);
    // The save may have reached the keychain, so the entry stays marked; the
    // account stays session-only and the page hears nothing.
    EXPECT_TRUE(a->sessionOnly);
    EXPECT_TRUE(a->retainKeychainEntry);
    EXPECT_TRUE(f.takeEvents().empty());
}

TEST(EndedRequest, ATokenEndingDuringTheLoginCheckStoresNothing) {
    EngineFixture f;
    CancelToken request;
    // The fake looks at the token after this hook and answers timeout, as a mail client would
    // whose request ended during the login.
    f.imap->duringCheck = [&] { request.cancel(); };
    EXPECT_EQ(codeOf(f.engine->attachIMAP(request, typed())), "timeout");
    // The password was right, so without the ended token this account would have been stored.
    EXPECT_TRUE(f.store->snapshot()->accounts.empty());
    EXPECT_TRUE(f.takeEvents().empty());
}

} // namespace
} // namespace qh
