// Apple Mail accounts in the Engine: listing, connecting, and reading them in
// a pass, through a stand-in for the script runner.
#include <gtest/gtest.h>

#include "core/model/text.hpp"
#include "tests/engine/engine_fixture.hpp"
#include "tests/support/stand_in.hpp"

namespace qh {
namespace {

using testing::codeOf;
using testing::EngineFixture;
using testing::fullOfOtherAccounts;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A runner that logs each command and prints the file named after it
// ("accounts" or "sync") from its folder.
struct AppleStandIn {
    // The fourth argument is the command and the fifth the account identifier, so a listing, which
    // has no identifier, is logged as "accounts " with a space at the end. The reply file is
    // looked up on each run, so a later `reply` changes the answer of the same runner.
    AppleStandIn() {
        runner = testing::writeScript(dir, "osascript",
                                      "echo \"$4 $5\" >> '" + (dir / "log").string() + "'; cat '" +
                                          dir.path().string() + "/'\"$4\"")
                     .string();
        reply("accounts", R"({"ok":true,"data":[{"id":"A-1","label":"Privat","email":"anna@example.org"}]})");
    }
    void reply(const std::string& command, const std::string& envelope) {
        writeFile(dir / command, envelope);
    }
    // Without a log file the runner was never started, which reads as an empty log.
    std::string log() { return std::filesystem::exists(dir / "log") ? readFile(dir / "log") : ""; }

    TempDir dir;
    std::string runner;
};

TEST(AppleAccounts, AttachListsFirstAndConnectsOnce) {
    AppleStandIn apple;
    EngineFixture f(Model(), "/opt/apple-mail.js", apple.runner);
    const auto attached = f.engine->attachApple(f.token, "A-1");
    ASSERT_TRUE(attached) << attached.error().describe();
    EXPECT_EQ(apple.log(), "accounts \n");
    // The id is built from the provider and the identifier in Mail alone, so the other tests can
    // compute it without attaching first.
    EXPECT_EQ(attached->id, digest("apple:A-1"));
    EXPECT_EQ(attached->provider, "apple");
    EXPECT_EQ(attached->sourceId, "A-1");
    EXPECT_EQ(attached->label, "Privat");
    EXPECT_EQ(attached->email, "anna@example.org");
    EXPECT_TRUE(attached->active);
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"changed null"});

    // Again, from the remembered listing: one account, its first label kept.
    apple.reply("accounts",
                R"({"ok":true,"data":[{"id":"A-1","label":"Umbenannt","email":"x@example.org"}]})");
    const auto again = f.engine->attachApple(f.token, "A-1");
    ASSERT_TRUE(again);
    // The log has not grown, so the renamed reply was never fetched.
    EXPECT_EQ(apple.log(), "accounts \n");
    EXPECT_EQ(again->revision, 2u);
    EXPECT_EQ(again->label, "Privat");
    EXPECT_EQ(f.store->snapshot()->accounts.size(), 1u);
    // Neither the remembered listing nor the runner's present reply has B-2, so this holds whether
    // or not Mail is asked again.
    EXPECT_EQ(codeOf(f.engine->attachApple(f.token, "B-2")), "account_missing");
}

TEST(AppleAccounts, AFailedListingIsForgottenAndListedAgain) {
    AppleStandIn apple;
    EngineFixture f(Model(), "/opt/apple-mail.js", apple.runner);
    ASSERT_TRUE(f.engine->listApple(f.token));
    apple.reply("accounts", R"({"ok":false,"code":"permission"})");
    EXPECT_EQ(codeOf(f.engine->listApple(f.token)), "apple_permission");
    EXPECT_EQ(codeOf(f.engine->attachApple(f.token, "A-1")), "apple_permission");
    // Three runs: the good listing, the failed one, and the one made by the attach. Had the first
    // listing outlived the failure, the attach would have found A-1 in it and succeeded without a
    // third run.
    EXPECT_EQ(apple.log(), "accounts \naccounts \naccounts \n");
}

TEST(AppleAccounts, IdentifiersAndTheAccountLimit) {
    AppleStandIn apple;
    EngineFixture f(fullOfOtherAccounts("imap"), "/opt/apple-mail.js", apple.runner);
    // An overlong and an empty identifier are refused before the runner is started, as the empty
    // log below shows.
    EXPECT_EQ(codeOf(f.engine->attachApple(f.token, std::string(621, 'x'))), "account_missing");
    EXPECT_EQ(codeOf(f.engine->attachApple(f.token, "")), "account_missing");
    EXPECT_EQ(apple.log(), "");
    EXPECT_EQ(codeOf(f.engine->attachApple(f.token, "A-1")), "account_limit");

    // With A-1 already one of the accounts in the full model, attaching it adds none, so the limit
    // does not stand in the way.
    Model withApple = fullOfOtherAccounts("imap");
    withApple.accounts.back().id = digest("apple:A-1");
    withApple.accounts.back().provider = "apple";
    EngineFixture g(withApple, "/opt/apple-mail.js", apple.runner);
    EXPECT_TRUE(g.engine->attachApple(g.token, "A-1"));
}

TEST(AppleAccounts, APassReadsTheInboxAndTakesEachBatchsLimitedFlag) {
    AppleStandIn apple;
    EngineFixture f(Model(), "/opt/apple-mail.js", apple.runner);
    ASSERT_TRUE(f.engine->attachApple(f.token, "A-1"));
    apple.reply("sync", R"({"ok":true,"data":{"limited":true,"messages":[{"localId":"1","subject":"Rechnung",
        "sender":"Shop <s@shop.example>","date":"2025-03-12T08:00:00Z","body":"Bitte zahlen"}]}})");
    f.engine->syncAll(f.token);
    const Account* a = f.account(digest("apple:A-1"));
    EXPECT_TRUE(a->limited);
    EXPECT_EQ(a->error, "");
    EXPECT_EQ(f.engine->snapshot().records.size(), 1u);
    // The script is given the identifier from Mail, not the digest under which the model keeps the
    // account.
    EXPECT_NE(apple.log().find("sync A-1\n"), std::string::npos);

    // The newest batch decides, even one without messages. A flag that was only ever raised would
    // still be true here.
    apple.reply("sync", R"({"ok":true,"data":{"limited":false,"messages":[]}})");
    f.engine->syncAll(f.token);
    EXPECT_FALSE(f.account(digest("apple:A-1"))->limited);

    // The script's code `inbox` ends up on the account as `apple_inbox`, which is where a pass
    // leaves its failures.
    apple.reply("sync", R"({"ok":false,"code":"inbox"})");
    f.engine->syncAll(f.token);
    EXPECT_EQ(f.account(digest("apple:A-1"))->error, "apple_inbox");
}

TEST(AppleAccounts, WithoutABridgeScriptEverythingIsUnavailable) {
    // The account is put into the model by hand, because attaching needs a listing and that cannot
    // be had without a script.
    Account a;
    a.id = digest("apple:A-1");
    a.provider = "apple";
    a.sourceId = "A-1";
    a.active = true;
    Model m;
    m.accounts = {a};
    EngineFixture f(m);
    EXPECT_EQ(codeOf(f.engine->listApple(f.token)), "apple_unavailable");
    // The pass does not skip the account silently but leaves the same code on it that a listing
    // returns.
    f.engine->syncAll(f.token);
    EXPECT_EQ(f.account(a.id)->error, "apple_unavailable");
}

} // namespace
} // namespace qh
