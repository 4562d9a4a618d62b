/*
 * Checks the bridge to Apple Mail by running small scripts in place of osascript and comparing
 * what the core makes of their output. `Bridge` writes such a script and returns an `AppleMail`
 * that uses it, on which the tests call `accounts` or `sync`. They cover the arguments handed
 * over, the decoding of accounts and messages, the dropping of the core's own code mails, the code
 * for each kind of failure, and the limits on output and time. One test runs the real bridge
 * script under Node, so that both sides of the JSON format are held against each other.
 */
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/base/codes.hpp"
#include "core/engine/apple_mail.hpp"
#include "core/mailnet/code_mail.hpp"
#include "tests/support/stand_in.hpp"

namespace qh {
namespace {

using namespace std::chrono_literals;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

constexpr const char* kScript = "/opt/Quellhafen/apple-mail.js";

// The bridge with a stand-in for the script runner.
struct Bridge {
    // The script has the same name each time, so a new call replaces the one behind an `AppleMail`
    // made earlier from this `Bridge`. Use one before making the next.
    AppleMail with(const std::string& body) {
        return AppleMail(kScript, writeScript(dir, "osascript", body).string());
    }
    // A stand-in that records its arguments, one a line, and prints `reply`.
    AppleMail replying(const std::string& reply) {
        // The reply goes through a file and `cat`, so quotes in the JSON need no escaping for the
        // shell.
        writeFile(dir / "reply", reply);
        return with("printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'; cat '" +
                    (dir / "reply").string() + "'");
    }
    std::string args() { return readFile(dir / "args"); }
    TempDir dir;
};

// Success gives an empty string, so a call that wrongly succeeds also fails a comparison with a
// code.
template <class T> std::string codeOf(const Result<T>& result) {
    return result ? "" : result.error().replyCode();
}

TEST(AppleMail, ListsAccountsWithFiveArguments) {
    Bridge bridge;
    // The members `extra` and `kind` are unknown to the core, and `ID` and `Label` are spelled
    // with capitals; neither may disturb the decoding.
    const auto mail = bridge.replying(R"({"extra":[1],"ok":true,"data":[
        {"id":"A-1","label":"Privat","email":"anna@example.org","kind":"imap"},
        {"ID":"B-2","Label":"Arbeit","email":"b@example.com"}]})");
    const auto listed = mail.accounts(CancelToken());
    ASSERT_TRUE(listed) << listed.error().describe();
    EXPECT_EQ(*listed, (std::vector<AppleAccount>{{"A-1", "Privat", "anna@example.org"},
                                                  {"B-2", "Arbeit", "b@example.com"}}));
    // A listing still passes a fifth argument, an empty one, which makes the blank last line.
    EXPECT_EQ(bridge.args(), "-l\nJavaScript\n" + std::string(kScript) + "\naccounts\n\n");
}

TEST(AppleMail, ReadsAnInboxBatch) {
    Bridge bridge;
    const auto mail = bridge.replying(R"({"ok":true,"data":{"limited":true,"messages":[
        {"localId":"4711","messageId":"a@b.example","subject":"Rechnung","sender":"Shop <s@shop.example>",
         "date":"2026-03-01T10:00:00Z","sentDate":"2026-03-01T09:59:00Z","body":"Bitte zahlen","partial":true}]}})");
    // The identifier holds spaces and shell syntax and has to arrive unchanged as one argument.
    const auto batch = mail.sync(CancelToken(), "id with spaces; $(rm -rf ~)");
    ASSERT_TRUE(batch) << batch.error().describe();
    EXPECT_TRUE(batch->limited);
    ASSERT_EQ(batch->messages.size(), 1u);
    EXPECT_EQ(batch->messages[0],
              (Message{"4711", "a@b.example", "Rechnung", "Shop <s@shop.example>", "2026-03-01T10:00:00Z",
                       "2026-03-01T09:59:00Z", "Bitte zahlen", true}));
    EXPECT_EQ(bridge.args(),
              "-l\nJavaScript\n" + std::string(kScript) + "\nsync\nid with spaces; $(rm -rf ~)\n");

    // A reply without `limited` decodes as false. This run overwrites the recorded arguments, so
    // they are checked before it.
    const auto empty = bridge.replying(R"({"ok":true,"data":{"messages":[]}})").sync(CancelToken(), "X");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->messages.empty());
    EXPECT_FALSE(empty->limited);
}

// The Message-ID (without brackets) of a code mail as the core sends it.
std::string codeMailId() {
    const std::string mail = verificationMessage("anna@gmx.de", "123456");
    // 13 is the length of the text searched for, which puts `start` on the first character after
    // the bracket.
    const std::size_t start = mail.find("Message-ID: <") + 13;
    return mail.substr(start, mail.find('>', start) - start);
}

TEST(AppleMail, TheCoresOwnCodeMailNeverComesThrough) {
    const std::string own = codeMailId();
    // 36 characters, the @ and the 18 of `quellhafen.invalid`. The cases below cut the identifier
    // at 36 and rely on this shape.
    ASSERT_EQ(own.size(), 36u + 1 + 18);
    std::string upper = own;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string digits = own.substr(0, 36);
    // Brackets, surrounding blanks and letter case do not hide a code mail. Otherwise the whole
    // identifier has to match: one digit more or less, a longer domain or a leading character
    // keeps the message, because a looser match would drop mail from others.
    struct Case {
        std::string messageId;
        bool kept;
    } cases[] = {
        {own, false},
        {"<" + own + ">", false},
        {" " + own + "\t", false},
        {upper, false},
        {digits.substr(1) + "@quellhafen.invalid", true},       // 35 digits
        {digits + "0@quellhafen.invalid", true},                // 37 digits
        {"g" + digits.substr(1) + "@quellhafen.invalid", true}, // not hexadecimal
        {digits + "@quellhafen.invalid.example", true},
        {digits + "@mail.gmx.net", true},
        {"x" + own, true},
        {"", true},
    };
    // Each message gets its table index as `localId`, so the survivors can be compared with the
    // rows marked as kept. The identifiers go through `dump` because one holds a tab, which JSON
    // allows only in escaped form.
    std::string messages;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        messages += std::string(i ? "," : "") + R"({"localId":")" + std::to_string(i) + R"(","messageId":)" +
                    nlohmann::json(cases[i].messageId).dump() + "}";
    Bridge bridge;
    const auto batch =
        bridge.replying(R"({"ok":true,"data":{"messages":[)" + messages + "]}}").sync(CancelToken(), "A1");
    ASSERT_TRUE(batch) << batch.error().describe();
    std::vector<std::string> kept, expected;
    for (const Message& m : batch->messages)
        kept.push_back(m.localId);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].kept) expected.push_back(std::to_string(i));
    EXPECT_EQ(kept, expected);
}

TEST(AppleMail, MapsEveryOutcomeToItsCode) {
    // The script's codes `permission`, `inbox` and `missing` keep a meaning of their own. The rest
    // ends as unavailable, including a good reply with a non-zero exit status, an unknown code
    // such as `busy`, an `ok` that is not a boolean, and a second value after the first.
    struct Case {
        const char* body;
        std::string_view code;
    } cases[] = {
        {R"(printf '%s' '{"ok":true,"data":[]}'; exit 1)", codes::kAppleUnavailable},
        {R"(printf '%s' '{"ok":false,"code":"permission"}')", codes::kApplePermission},
        {R"(printf '%s' '{"ok":false,"code":"inbox","data":null}')", codes::kAppleInbox},
        {R"(printf '%s' '{"ok":false,"code":"missing"}')", codes::kAccountMissing},
        {R"(printf '%s' '{"ok":false,"code":"busy"}')", codes::kAppleUnavailable},
        {R"(printf '%s' '{"ok":false}')", codes::kAppleUnavailable},
        {R"(printf '%s' '{"data":[]}')", codes::kAppleUnavailable},
        {R"(printf '%s' 'Error: -1743 not JSON at all')", codes::kAppleUnavailable},
        {R"(printf '%s' '')", codes::kAppleUnavailable},
        {R"(printf '%s' '[true]')", codes::kAppleUnavailable},
        {R"(printf '%s' '{"ok":"yes","data":[]}')", codes::kAppleUnavailable},
        {R"(printf '%s' '{"ok":true,"data":[]} {"ok":true}')", codes::kAppleUnavailable},
        // `data` that is not a list of accounts
        {R"(printf '%s' '{"ok":true,"data":{"id":"A"}}')", codes::kAppleUnavailable},
        {R"(printf '%s' '{"ok":true,"data":[{"id":7}]}')", codes::kAppleUnavailable},
        {"kill -KILL $$", codes::kAppleUnavailable},
    };
    Bridge bridge;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(codeOf(bridge.with(c.body).accounts(CancelToken())), c.code);
    }
    // A runner that cannot be started.
    EXPECT_EQ(codeOf(AppleMail(kScript, (bridge.dir / "missing").string()).accounts(CancelToken())),
              codes::kAppleUnavailable);
}

TEST(AppleMail, AcceptsOutputUpToThreeMebibytes) {
    Bridge bridge;
    const std::string head = R"({"ok":true,"data":[],"padding":")";
    // The closing quote and brace take 2 bytes, so head, filler and these two add up to exactly
    // the limit.
    std::string reply = head + std::string(kAppleOutputLimit - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(reply.size(), kAppleOutputLimit);
    EXPECT_TRUE(bridge.replying(reply).accounts(CancelToken()));
    // A trailing space is still valid JSON, so it is the one byte over the limit that makes this
    // fail.
    EXPECT_EQ(codeOf(bridge.replying(reply + " ").accounts(CancelToken())), codes::kAppleUnavailable);
    EXPECT_EQ(codeOf(bridge.with("exec cat /dev/zero").accounts(CancelToken())), codes::kAppleUnavailable);
}

TEST(AppleMail, RunnersThatDoNotFinishTimeOut) {
    const char* bodies[] = {
        "exec sleep 1000", "trap '' TERM; while :; do sleep 1; done",
        R"(sleep 1000 & printf '%s' '{"ok":true,"data":[]}')", // a grandchild keeps the pipe open
    };
    Bridge bridge;
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        // A deadline that passes gives the timeout code, whereas a token cancelled by hand gives
        // unavailable, as the next test shows. The last body has printed a complete reply by then,
        // but it does not count while the pipe is open.
        const CancelToken token = CancelToken().withTimeout(200ms);
        EXPECT_EQ(codeOf(bridge.with(body).accounts(token)), codes::kAppleTimeout);
    }
}

TEST(AppleMail, StoppedOrWithoutScriptIsUnavailable) {
    Bridge bridge;
    const auto mail = bridge.replying(R"({"ok":true,"data":[]})");
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(codeOf(mail.accounts(cancelled)), codes::kAppleUnavailable);

    // The runner is in place and would work, so the empty script path alone makes these calls
    // fail.
    const AppleMail noScript("", (bridge.dir / "osascript").string());
    EXPECT_EQ(codeOf(noScript.accounts(CancelToken())), codes::kAppleUnavailable);
    EXPECT_EQ(codeOf(noScript.sync(CancelToken(), "A")), codes::kAppleUnavailable);
    EXPECT_FALSE(std::filesystem::exists(bridge.dir / "args")); // nothing was run
}

// Whether `program` is found on PATH.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // A string_view must not be built from null, so an unset PATH is treated as an empty one.
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // For "/bin:/usr/bin" this takes "/bin" first. In the second round no colon is left,
        // `colon` is npos and substr takes the whole rest.
        const std::filesystem::path dir(std::string(rest.substr(0, colon)));
        // An empty entry, as in "/bin::/usr/bin", is skipped and not taken as the current
        // directory.
        if (!dir.empty() && ::access((dir / program).c_str(), X_OK) == 0) return true;
        rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

// The real bridge script, run by Node in osascript's place against a stand-in
// Mail: what the script prints is what the core decodes.
TEST(AppleMail, DecodesTheBridgeScriptsReplies) {
    if (!onPath("node")) GTEST_SKIP() << "node not found";
    Bridge bridge;
    const std::string source = QH_SOURCE_DIR;
    // `exec` puts node in the shell's place, so the process the core started is node itself, and
    // `"$@"` hands on the arguments unchanged.
    const AppleMail mail(
        source + "/resources/apple-mail.js",
        writeScript(bridge.dir, "osascript",
                    "exec node '" + source + "/tests/apple-script/osascript_stand_in.js' \"$@\"")
            .string());

    const auto listed = mail.accounts(CancelToken());
    ASSERT_TRUE(listed) << listed.error().describe();
    EXPECT_EQ(*listed, (std::vector<AppleAccount>{{"A1", "Privat", "anna@example.org"}}));

    const auto batch = mail.sync(CancelToken(), "A1");
    ASSERT_TRUE(batch) << batch.error().describe();
    EXPECT_FALSE(batch->limited);
    ASSERT_EQ(batch->messages.size(), 2u);
    // The order of the two messages is not relied on: one is picked by its `localId`, and
    // comparing addresses then gives the remaining one.
    const Message& bill = batch->messages[0].localId == "4711" ? batch->messages[0] : batch->messages[1];
    const Message& other = &bill == &batch->messages[0] ? batch->messages[1] : batch->messages[0];
    EXPECT_EQ(bill.messageId, "rechnung-1@shop.example");
    EXPECT_EQ(bill.subject, "Ihre Rechnung über 12 €");
    EXPECT_EQ(bill.sender, "Shop <rechnung@shop.example>");
    // Just the form of both dates is checked here, not their value.
    EXPECT_TRUE(parseRfc3339(bill.date));
    EXPECT_TRUE(parseRfc3339(bill.sentDate));
    EXPECT_EQ(bill.body, "Bitte zahlen Sie bis Freitag.\n");
    EXPECT_FALSE(bill.partial);
    EXPECT_EQ(other.localId, "4712");
    EXPECT_EQ(other.messageId, "");
    EXPECT_EQ(other.sentDate, "");
    // The long body arrives with 20000 bytes and is marked partial, while the short one above is
    // not.
    EXPECT_EQ(other.body.size(), 20000u);
    EXPECT_TRUE(other.partial);

    EXPECT_EQ(codeOf(mail.sync(CancelToken(), "Z9")), codes::kAccountMissing);
}

TEST(AppleMail, AccountJsonHasTheListedMembers) {
    JsonWriter w;
    writeJson(w, AppleAccount{"A-1", "Privat", "anna@example.org"});
    // The text is compared as a whole, so the order of the members is fixed as well as their
    // names.
    EXPECT_EQ(w.text(), R"({"id":"A-1","label":"Privat","email":"anna@example.org"})");
}

} // namespace
} // namespace qh
