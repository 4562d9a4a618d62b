// Code sign-in of GMX mailboxes and `remember`, with fake mail servers, a fake
// keychain and a clock the test moves.
#include <thread>

#include <gtest/gtest.h>

#include "core/model/text.hpp"
#include "tests/engine/engine_fixture.hpp"

namespace qh {
namespace {

using testing::codeOf;
using testing::EngineFixture;
using testing::fullOfOtherAccounts;
using testing::withAccounts;

// The normalised form of the address. Account ids, GMX keychain keys and the fake server's log
// lines are compared with it, so tests that type it in other case or with spaces still expect this
// text.
constexpr const char* kAddress = "anna@gmx.de";

// Recomputes the id the engine should give a GMX account: the digest of the provider prefix plus
// the address. The address must already be normalised, because another spelling gives another
// digest.
std::string gmxId(const std::string& address = kAddress) {
    return digest("gmx:" + address);
}

// The starting revision is 3, so a test can tell a counted sign-in (4) from a newly created
// account (1). The active flag is not set here; a test that needs a signed-in account sets it once
// the store is open.
Account storedGMX(bool sessionOnly, std::uint64_t revision = 3) {
    Account a;
    a.id = gmxId();
    a.provider = "gmx";
    a.label = "GMX";
    a.email = kAddress;
    a.sessionOnly = sessionOnly;
    a.revision = revision;
    return a;
}

TEST(CodeSignIn, AddressesAreNormalisedAndLimitedToTheProvidersDomains) {
    struct Case {
        const char* typed;
        bool valid;
    };
    // Normalising trims and lowers the case but repairs nothing else: a trailing dot after the
    // domain or an umlaut in the local part still fails.
    for (const Case& c :
         {Case{"  Anna.B_1+x-y@GMX.DE ", true}, Case{"a@gmx.net", true}, Case{"0@gmx.at", true},
          Case{"z@gmx.ch", true}, Case{"anna@gmx.com", false}, Case{"anna@web.de", false},
          Case{".anna@gmx.de", false}, Case{"an na@gmx.de", false}, Case{"anna@@gmx.de", false},
          Case{"@gmx.de", false}, Case{"anna@gmx.de.", false}, Case{"änna@gmx.de", false}}) {
        EXPECT_EQ(isGMXAddress(normalizeGMX(c.typed)), c.valid) << c.typed;
    }
    // The part before the @ may have 64 characters; the 65th makes the address invalid.
    EXPECT_TRUE(isGMXAddress(std::string(64, 'a') + "@gmx.de"));
    EXPECT_FALSE(isGMXAddress(std::string(65, 'a') + "@gmx.de"));

    EngineFixture f;
    // The refusal comes before the password check, so the fake server has logged no call.
    EXPECT_EQ(codeOf(f.engine->begin(f.token, "anna@gmx.com", "geheim", "")), "address");
    EXPECT_TRUE(f.gmx->takeCalls().empty());
}

TEST(CodeSignIn, ACodeMailedAndConfirmedConnectsASessionOnlyAccount) {
    EngineFixture f;
    // The clock moves just when the test moves it, so the expiry and resend times can be compared
    // exactly with this instant.
    const Instant sent = Instant::fromUnix(f.nowSeconds);
    const auto view = f.engine->begin(f.token, " Anna@GMX.de ", " geheim ", "");
    ASSERT_TRUE(view) << view.error().describe();
    EXPECT_EQ(view->address, kAddress);
    EXPECT_EQ(view->token.size(), 48u);
    EXPECT_EQ(view->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(view->expires, Instant::fromUnix(sent.unixSeconds + 600));
    EXPECT_EQ(view->resendAt, Instant::fromUnix(sent.unixSeconds + 60));
    // The password is checked before the code is mailed. The order matters: a failed login must
    // not cause a mail.
    EXPECT_EQ(f.gmx->takeCalls(), (std::vector<std::string>{"check anna@gmx.de", "send anna@gmx.de"}));
    const std::string code = f.gmx->code();
    ASSERT_EQ(code.size(), 6u);
    // A pending challenge is not part of the stored model, so nothing is announced until the code
    // is confirmed.
    EXPECT_TRUE(f.takeEvents().empty());

    // The address in other case and the padded code must both match, so confirm has to normalise
    // its input just as begin does.
    const auto account = f.engine->confirm(f.token, "ANNA@gmx.de", view->token, "  " + code + "\t");
    ASSERT_TRUE(account) << account.error().describe();
    EXPECT_EQ(account->id, gmxId());
    EXPECT_EQ(account->provider, "gmx");
    EXPECT_EQ(account->label, "GMX");
    // The password was typed, so the account is session-only, and no keychain entry exists that
    // would need the mark.
    EXPECT_TRUE(account->active && account->sessionOnly && !account->retainKeychainEntry);
    EXPECT_EQ(account->revision, 1u);
    EXPECT_EQ(*f.account(gmxId()), *account);
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"changed null"});

    // The typed password (trimmed) is what the synchronisation reads with;
    // the keychain is never asked for a session-only account.
    f.engine->syncAll(f.token);
    // The log alone does not prove the password. The fake logs the read first and then refuses
    // anything but "geheim", so the empty error checked below is what shows that the trimmed
    // password was used.
    EXPECT_EQ(f.gmx->takeCalls(), std::vector<std::string>{"read anna@gmx.de"});
    EXPECT_TRUE(f.vault.takeLog().empty());
    EXPECT_TRUE(f.account(gmxId())->error.empty());

    // The challenge is gone once used.
    EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, view->token, code)), "code_expired");
}

TEST(CodeSignIn, ResendWaitAndTheSendLimitCountEveryAttempt) {
    EngineFixture f;
    ASSERT_TRUE(f.engine->begin(f.token, kAddress, "geheim", ""));
    f.advance(30);
    // A request refused for the wait is not itself an attempt. If it were, the sixth wrong
    // password below would be the ninth attempt and get send_limit instead of imap_login.
    EXPECT_EQ(codeOf(f.engine->begin(f.token, kAddress, "geheim", "")), "resend_wait");
    f.advance(30);
    ASSERT_TRUE(f.engine->begin(f.token, kAddress, "geheim", "")); // attempt 2, at 60 s

    // Failed attempts are allowed at once but count: six wrong passwords on
    // other addresses make eight attempts.
    for (int i = 0; i < 6; ++i) {
        // Each address gets a wrong password at the same second. The login check fails, so no code
        // is mailed, yet the attempt is counted.
        const std::string other = "user" + std::to_string(i) + "@gmx.net";
        EXPECT_EQ(codeOf(f.engine->begin(f.token, other, "falsch", "")), "imap_login");
    }
    // The count is 1 at 0 s, 1 at 60 s and 6 failures, which makes 8; this ninth request is
    // refused although its password is right.
    EXPECT_EQ(codeOf(f.engine->begin(f.token, "neu@gmx.ch", "geheim", "")), "send_limit");
    f.gmx->takeCalls();
    // Ten minutes after the first attempt, one slot is free again.
    f.advance(600 - 60);
    // At 600 s the attempt from 0 s has left the window and the seven from 60 s remain. This
    // request is the eighth again, so the next one is refused.
    EXPECT_TRUE(f.engine->begin(f.token, "neu@gmx.ch", "geheim", ""));
    EXPECT_EQ(codeOf(f.engine->begin(f.token, "zwei@gmx.ch", "geheim", "")), "send_limit");
}

TEST(CodeSignIn, ResendNeedsThePendingTokenAndReplacesTheCode) {
    EngineFixture f;
    // No account is stored for this address, so a later resend with an empty password can take the
    // password from nowhere but the pending challenge.
    const auto first = f.engine->begin(f.token, kAddress, "geheim", "");
    ASSERT_TRUE(first);
    const std::string firstCode = f.gmx->code();
    f.advance(61);
    // A token of the right length but other content is refused, and so is the real token without
    // its first character: the whole token has to match.
    EXPECT_EQ(codeOf(f.engine->begin(f.token, kAddress, "", std::string(48, '0'))), "code_expired");
    EXPECT_EQ(codeOf(f.engine->begin(f.token, kAddress, "", first->token.substr(1))), "code_expired");
    // The two refused resends left the challenge alone and started no new wait, so the right token
    // still works at the same second.
    const auto second = f.engine->begin(f.token, kAddress, "", first->token);
    ASSERT_TRUE(second) << second.error().describe();
    EXPECT_NE(second->token, first->token);
    const std::string secondCode = f.gmx->code();

    // The resend replaced the token as well as the code, so the new code is of no use with the old
    // token.
    EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, first->token, secondCode)), "code_expired");
    // Both codes have just six digits and can come out equal. The old code would then be right,
    // and trying it would use up the challenge before the last check.
    if (firstCode != secondCode) {
        EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, second->token, firstCode)), "code_invalid");
    }
    EXPECT_TRUE(f.engine->confirm(f.token, kAddress, second->token, secondCode));
}

TEST(CodeSignIn, WrongCodesEndTheChallengeAtTheFifth) {
    EngineFixture f;
    const auto view = f.engine->begin(f.token, kAddress, "geheim", "");
    ASSERT_TRUE(view);
    const std::string code = f.gmx->code();
    // Picks a code that is sure to differ from the mailed one, even if that is "000000".
    const std::string wrong = code == "000000" ? "000001" : "000000";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, view->token, wrong)), "code_invalid");
    // A code missing its first digit is a wrong code too.
    EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, view->token, code.substr(1))), "code_attempts");
    // The fifth wrong code ended the challenge, so even the right code finds nothing to match.
    EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, view->token, code)), "code_expired");
    EXPECT_EQ(f.account(gmxId()), nullptr);
}

TEST(CodeSignIn, ACodeExpiresTenMinutesAfterTheMail) {
    EngineFixture f;
    const auto view = f.engine->begin(f.token, kAddress, "geheim", "");
    ASSERT_TRUE(view);
    f.advance(599);
    // One second before the expiry, the empty password can still be resolved from the pending
    // challenge. The resend starts a new ten minutes at 599 s.
    const auto early = f.engine->begin(f.token, kAddress, "", view->token); // still pending
    ASSERT_TRUE(early);
    // The clock now stands at 1199 s, exactly 600 s after the second mail. The end of the window
    // is exclusive: at that second the code has already expired.
    f.advance(600);
    EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, early->token, f.gmx->code())), "code_expired");
}

TEST(CodeSignIn, AKeychainBackedAccountSignsInWithoutATypedPassword) {
    EngineFixture f(withAccounts({storedGMX(false)}));
    // GMX entries are stored under the plain address, while IMAP entries use a prefix and the
    // account id.
    f.vault.entries[kAddress] = "geheim";
    // Spaces trim to an empty password, which for a keychain-backed account means that begin reads
    // the keychain.
    const auto view = f.engine->begin(f.token, kAddress, "  ", "");
    ASSERT_TRUE(view) << view.error().describe();
    EXPECT_EQ(f.vault.takeLog(), std::vector<std::string>{"read anna@gmx.de"});
    const auto account = f.engine->confirm(f.token, kAddress, view->token, f.gmx->code());
    ASSERT_TRUE(account);
    // The password came from the keychain, so the sign-in leaves the account keychain-backed and
    // raises the stored revision from 3 to 4.
    EXPECT_FALSE(account->sessionOnly);
    EXPECT_FALSE(account->retainKeychainEntry);
    EXPECT_EQ(account->revision, 4u);

    // Signed in with a typed password, the account keeps its keychain entry
    // marked for removal.
    f.advance(61);
    // The 61 seconds are needed because the first mail to this address started a resend wait of a
    // minute.
    const auto typed = f.engine->begin(f.token, kAddress, "geheim", "");
    ASSERT_TRUE(typed);
    const auto again = f.engine->confirm(f.token, kAddress, typed->token, f.gmx->code());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->sessionOnly);
    EXPECT_TRUE(again->retainKeychainEntry);
}

TEST(CodeSignIn, NoPasswordMeansNoNetwork) {
    struct Case {
        Model initial;
        std::string vaultSecret;
        std::vector<std::string> vaultLog;
    };
    // The vault log tells the cases apart, since all three end with the same code: the keychain is
    // read just for the stored account that is not session-only.
    const std::vector<Case> cases{
        {Model(), "", {}},                                            // unknown address
        {withAccounts({storedGMX(true)}), "geheim", {}},              // session-only: keychain not asked
        {withAccounts({storedGMX(false)}), "", {"read anna@gmx.de"}}, // keychain holds nothing
    };
    for (const Case& c : cases) {
        EngineFixture f(c.initial);
        // With no entry the fake vault answers a successful empty string, not an error, so begin
        // must treat an empty secret as a missing password.
        if (!c.vaultSecret.empty()) f.vault.entries[kAddress] = c.vaultSecret;
        EXPECT_EQ(codeOf(f.engine->begin(f.token, kAddress, "", "")), "app_password");
        EXPECT_EQ(f.vault.takeLog(), c.vaultLog);
        EXPECT_TRUE(f.gmx->takeCalls().empty());
    }
    EngineFixture f;
    // One byte too many, a line break and a NUL byte. The last string needs its length of 7
    // spelled out, as a plain literal would end at the NUL and pass as "ge".
    for (const std::string& bad :
         {std::string(513, 'x'), std::string("ge\nheim"), std::string("ge\0heim", 7)})
        EXPECT_EQ(codeOf(f.engine->begin(f.token, kAddress, bad, "")), "app_password");
    // 512 bytes pass the rules and reach the server.
    EXPECT_EQ(codeOf(f.engine->begin(f.token, kAddress, std::string(512, 'x'), "")), "imap_login");
}

TEST(CodeSignIn, FailedMailsAndChecksKeepTheirCodesAndLeaveNoChallenge) {
    EngineFixture f;
    // The login check passes here and the mail fails. No challenge is created, so no resend wait
    // starts and the next begin at the same second reaches the login check.
    f.gmx->sendFailure = "smtp_send";
    EXPECT_EQ(codeOf(f.engine->begin(f.token, kAddress, "geheim", "")), "smtp_send");
    f.gmx->sendFailure.clear();
    f.gmx->checkFailure = "network";
    EXPECT_EQ(codeOf(f.engine->begin(f.token, kAddress, "geheim", "")), "network");
    EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, std::string(48, 'a'), "123456")), "code_expired");
}

TEST(CodeSignIn, TheAccountLimitKeepsTheChallengePending) {
    EngineFixture f;
    const auto view = f.engine->begin(f.token, kAddress, "geheim", "");
    ASSERT_TRUE(view);
    // Sixteen accounts appear while the user reads the mail.
    ASSERT_TRUE(f.store->change([](Model& m) -> Status {
        // Replaces the whole account list, so the limit is reached after begin has already checked
        // it.
        m.accounts = fullOfOtherAccounts("apple").accounts;
        return {};
    }));
    EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, view->token, f.gmx->code())), "account_limit");
    // Removes the account instead of signing it out, because a signed-out account stays in the
    // store and would keep its slot.
    ASSERT_TRUE(f.engine->disconnect(f.token, "other-0", true));
    // The same token and code work again: the refusal for the limit neither closed the challenge
    // nor spent the code.
    EXPECT_TRUE(f.engine->confirm(f.token, kAddress, view->token, f.gmx->code()));

    EngineFixture full(fullOfOtherAccounts("apple"));
    EXPECT_EQ(codeOf(full.engine->begin(full.token, kAddress, "geheim", "")), "account_limit");
}

TEST(CodeSignIn, AFailedStoreWriteRestoresTheSessionPassword) {
    EngineFixture f;
    const auto view = f.engine->begin(f.token, kAddress, "geheim", "");
    ASSERT_TRUE(view);
    f.files.failing = true;
    // The right code meets a failing rename, so the new account cannot be written. The challenge
    // may be closed only after the store has accepted the change, or the retry below would get
    // code_expired.
    EXPECT_EQ(codeOf(f.engine->confirm(f.token, kAddress, view->token, f.gmx->code())), "storage");
    f.files.failing = false;
    EXPECT_EQ(f.account(gmxId()), nullptr);
    EXPECT_TRUE(f.engine->confirm(f.token, kAddress, view->token, f.gmx->code()));
}

// Connects a session-only GMX account with the password "geheim".
void connectSessionOnly(EngineFixture& f) {
    const auto view = f.engine->begin(f.token, kAddress, "geheim", "");
    // A failing ASSERT leaves just this helper, not the test that called it, so the caller would
    // run on without an account.
    ASSERT_TRUE(view);
    ASSERT_TRUE(f.engine->confirm(f.token, kAddress, view->token, f.gmx->code()));
    // Drops the event of the sign-in, so callers see only the events of their own steps.
    f.takeEvents();
}

TEST(Remember, SavesTheSessionPasswordAndEndsSessionOnly) {
    EngineFixture f;
    EXPECT_EQ(codeOf(f.engine->remember(f.token, gmxId())), "account_missing");
    connectSessionOnly(f);
    ASSERT_TRUE(f.engine->remember(f.token, gmxId()));
    EXPECT_EQ(f.vault.entries[kAddress], "geheim");
    // The pointer leads into the snapshot the fixture holds, and the next call of f.account
    // replaces that snapshot.
    const Account* a = f.account(gmxId());
    EXPECT_FALSE(a->sessionOnly);
    EXPECT_TRUE(a->retainKeychainEntry);
    // Saving the password is not a new sign-in, so the revision stays as it was.
    EXPECT_EQ(a->revision, 1u);
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"changed null"});
    // Not session-only any more.
    EXPECT_EQ(codeOf(f.engine->remember(f.token, gmxId())), "account_missing");
}

TEST(Remember, OutcomesOfAFailedSave) {
    struct Case {
        std::string failure;
        bool retained; // retainKeychainEntry afterwards
    };
    // After keychain_wait the mark stays, so a later removal of the account still deletes an entry
    // that may exist. After the other two failures the mark is gone again.
    for (const Case& c :
         {Case{"keychain_wait", true}, Case{"keychain_-25293", false}, Case{"keychain", false}}) {
        EngineFixture f;
        connectSessionOnly(f);
        f.vault.failWith = c.failure;
        EXPECT_EQ(codeOf(f.engine->remember(f.token, gmxId())), c.failure);
        const Account* a = f.account(gmxId());
        EXPECT_TRUE(a->sessionOnly) << c.failure;
        EXPECT_EQ(a->retainKeychainEntry, c.retained) << c.failure;
        EXPECT_TRUE(f.takeEvents().empty());
    }
}

TEST(Remember, ASecondRememberDuringTheSaveIsBusy) {
    EngineFixture f;
    connectSessionOnly(f);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    // The fake vault runs the gate without holding its mutex, so the save can stay open while the
    // main thread goes on calling the engine.
    f.vault.gate = [&] {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    Status first;
    std::thread saving([&] { first = f.engine->remember(f.token, gmxId()); });
    {
        std::unique_lock lock(m);
        // Waits until the first save is really open; without this the second call could run before
        // the first and the test would prove nothing.
        cv.wait(lock, [&] { return entered; });
    }
    EXPECT_EQ(codeOf(f.engine->remember(f.token, gmxId())), "busy");
    // Removing the account is refused as well, since it would otherwise compete with the open save
    // for the same keychain entry.
    EXPECT_EQ(codeOf(f.engine->disconnect(f.token, gmxId(), true)), "busy");
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // The join must come before first is read, because the other thread writes it.
    saving.join();
    EXPECT_TRUE(first);
}

TEST(Remember, AnAccountWithoutASessionPasswordGivesAppPassword) {
    // Loaded from the state file: session-only, but nothing typed in this run.
    Account a = storedGMX(true);
    EngineFixture f(withAccounts({a}));
    // For a signed-out account remember answers account_missing, so the account has to be active
    // for the missing password to be reached.
    ASSERT_TRUE(f.store->change([](Model& m) -> Status {
        m.accounts[0].active = true;
        return {};
    }));
    EXPECT_EQ(codeOf(f.engine->remember(f.token, gmxId())), "app_password");
    EXPECT_TRUE(f.vault.takeLog().empty());
}

} // namespace
} // namespace qh
