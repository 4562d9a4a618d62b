// Key rules and the steps of one keychain operation.
#include <gtest/gtest.h>

#include "shell/keychain.hpp"
#include "tests/shell/fake_platform.hpp"

namespace qh::shell {
namespace {

// The prefix is followed by 32 lowercase hex digits; the cases below break this with capitals and
// with a 33rd digit.
constexpr const char* kImap = "imap:0123456789abcdef0123456789abcdef";
constexpr const char* kNew = "de.quellhafen.app.postfach.imap";
constexpr const char* kOld = "de.quellhafen.app.imap";

TEST(KeyKindTest, AcceptsOnlyTheTwoForms) {
    // A null service means the key must be refused. The length limit is probed from both sides: 66
    // letters plus the 8 characters of "@gmx.net" make 74 and pass, 67 make 75 and fail.
    struct Case {
        std::string key;
        const char* service;
    } cases[] = {
        {kImap, "de.quellhafen.app.postfach.imap"},
        {"imap:0123456789ABCDEF0123456789abcdef", nullptr},
        {std::string(kImap) + "0", nullptr},
        {"a@gmx.de", "de.quellhafen.app.postfach.gmx"},
        {"@gmx.de", nullptr},
        {std::string(66, 'a') + "@gmx.net", "de.quellhafen.app.postfach.gmx"},
        {std::string(67, 'a') + "@gmx.net", nullptr},
        {"ab@gmx.ch", "de.quellhafen.app.postfach.gmx"},
        {"anna@xgmx.at", nullptr},
        {"anna@gmx.com", nullptr},
        {"anna@GMX.DE", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto kind = keyKind(c.key);
        EXPECT_EQ(kind.has_value(), c.service != nullptr) << c.key;
        // A wrong verdict is already reported above; this keeps it from reading an empty optional
        // or comparing with a null service.
        if (kind && c.service) {
            EXPECT_EQ(kind->service, c.service) << c.key;
        }
    }
    EXPECT_EQ(keyKind("a@gmx.de")->earlierService, "de.quellhafen.app.v3.gmx");
    EXPECT_STREQ(keyKind("a@gmx.de")->label, "Quellhafen · GMX");
    EXPECT_STREQ(keyKind(kImap)->label, "Quellhafen · IMAP");
}

class VaultOperationTest : public ::testing::Test {
  protected:
    VaultResult run(const char* op, const std::string& secret = "") {
        return runVaultOperation(keychain, op, kImap, secret);
    }
    std::string line(const VaultResult& r) { return vaultResultJson(7, r); }
    // Fresh for each test, but shared by the calls within one, so later steps build on the items
    // left by earlier ones.
    testing::FakeKeychain keychain;
};

TEST_F(VaultOperationTest, ReadFallsBackToTheEarlierService) {
    EXPECT_EQ(line(run("read")), R"({"vaultId":7,"vaultResult":{"ok":true,"secret":""}})");
    keychain.items[{kOld, kImap}] = {"alt", "x"};
    EXPECT_EQ(line(run("read")), R"({"vaultId":7,"vaultResult":{"ok":true,"secret":"alt"}})");
    keychain.items[{kNew, kImap}] = {"neu", "x"};
    EXPECT_EQ(line(run("read")), R"({"vaultId":7,"vaultResult":{"ok":true,"secret":"neu"}})");
    // The byte 0xff never occurs in UTF-8. The read must fail rather than fall back to "alt",
    // which is still stored under the earlier service.
    keychain.items[{kNew, kImap}] = {"\xff", "x"};
    EXPECT_EQ(line(run("read")), R"({"vaultId":7,"vaultResult":{"ok":false}})");
}

TEST_F(VaultOperationTest, SaveWritesTheNewServiceAndKeepsTheLabel) {
    // 512 bytes is the longest secret accepted; 513 is refused below.
    EXPECT_EQ(line(run("save", std::string(512, 's'))),
              R"({"vaultId":7,"vaultResult":{"ok":true,"status":0}})");
    EXPECT_EQ(keychain.items.at({kNew, kImap}).label, "Quellhafen · IMAP");
    // In the fake only `add` sets a label, so this one survives just when the second save changes
    // the data through `update`.
    keychain.items.at({kNew, kImap}).label = "umbenannt";
    EXPECT_TRUE(run("save", "zwei").ok);
    EXPECT_EQ(keychain.items.at({kNew, kImap}).data, "zwei");
    EXPECT_EQ(keychain.items.at({kNew, kImap}).label, "umbenannt");
    EXPECT_EQ(keychain.items.count({kOld, kImap}), 0u);

    // Emptied so that the check after the two refused saves proves that neither reached the
    // keychain.
    keychain.calls.clear();
    EXPECT_EQ(line(run("save", std::string(513, 's'))), R"({"vaultId":7,"vaultResult":{"ok":false}})");
    EXPECT_EQ(line(run("save", "")), R"({"vaultId":7,"vaultResult":{"ok":false}})");
    EXPECT_TRUE(keychain.calls.empty());
    // The item still exists, so an `update` would succeed. The expected failure shows that save
    // tries `add` first and gives up on a status other than a duplicate.
    keychain.addStatus = -25308;
    EXPECT_EQ(line(run("save", "x")), R"({"vaultId":7,"vaultResult":{"ok":false,"status":-25308}})");
}

TEST_F(VaultOperationTest, DeleteRemovesBothServices) {
    // Deleting what is not there counts as success, with the not-found status passed on.
    EXPECT_EQ(line(run("delete")), R"({"vaultId":7,"vaultResult":{"ok":true,"status":-25300}})");
    keychain.items[{kNew, kImap}] = {"a", ""};
    keychain.items[{kOld, kImap}] = {"b", ""};
    EXPECT_EQ(line(run("delete")), R"({"vaultId":7,"vaultResult":{"ok":true,"status":0}})");
    EXPECT_TRUE(keychain.items.empty());
}

TEST_F(VaultOperationTest, RefusesUnknownKeysAndOperations) {
    EXPECT_FALSE(runVaultOperation(keychain, "read", "someone@example.org", "").ok);
    EXPECT_FALSE(run("list").ok);
    // Covers both refusals above: key and operation are checked before the first keychain call.
    EXPECT_TRUE(keychain.calls.empty());
    EXPECT_EQ(line(busyVaultResult()), R"({"vaultId":7,"vaultResult":{"ok":false,"timedOut":true}})");
}

} // namespace
} // namespace qh::shell
