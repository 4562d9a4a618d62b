// The inbox reader against a real Dovecot on loopback: first reads and
// follow-ups, more than 100 messages, a new UIDVALIDITY, the 90-day window,
// code mails left out, flags left alone, both login paths, and one whole
// message fetched by UID.

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/mailnet/inbox.hpp"
#include "core/mime/decode.hpp"
#include "dovecot.hpp"
#include "peers.hpp"

namespace qh {
namespace {

using testing::Dovecot;
using testing::TestPki;

constexpr std::int64_t kDay = 86400;

using testing::patterns;

GMX client(const Dovecot& dovecot) {
    return GMX(patterns(), {"localhost", dovecot.addr()}, {}, {}, TestPki::get().roots);
}

std::string message(const std::string& subject, const std::string& extraHeader = "") {
    return "From: Anna Beispiel <anna@example.org>\r\nTo: anna@example.org\r\nSubject: " + subject +
           "\r\nDate: Mon, 04 Mar 2024 10:00:00 +0100\r\nMessage-ID: <" + subject + "@example.org>\r\n" +
           extraHeader + "Content-Type: text/plain; charset=utf-8\r\n\r\nHallo, hier ist " + subject +
           ".\r\n";
}

std::vector<std::string> subjects(const InboxBatch& batch) {
    std::vector<std::string> out;
    for (const auto& m : batch.messages)
        out.push_back(m.subject);
    return out;
}

TEST(Dovecot, FirstReadFollowUpWindowCodeMailsAndFlags) {
    Dovecot dovecot;
    const Instant now = Instant::now();
    dovecot.addMessage(message("alt"), now.unixSeconds - 120 * kDay);
    dovecot.addMessage(message("eins"), now.unixSeconds - 10 * kDay, "S");
    dovecot.addMessage(message("code", "X-Quellhafen-Verification: 1\r\n"), now.unixSeconds - 2 * kDay);
    dovecot.addMessage(message("zwei"), now.unixSeconds - 1 * kDay);
    const auto namesBefore = dovecot.curNames();

    auto first = client(dovecot).Read(CancelToken(), "anna", "geheim", {}, now);
    ASSERT_TRUE(first) << first.error().describe();
    EXPECT_EQ(subjects(*first), (std::vector<std::string>{"eins", "zwei"}));
    EXPECT_FALSE(first->limited);
    const std::uint32_t v = first->cursor.validity;
    EXPECT_NE(v, 0u);
    EXPECT_EQ(first->cursor.uid, 4u);
    EXPECT_EQ(first->messages[0].localId, std::to_string(v) + ":2");
    EXPECT_EQ(first->messages[0].date, formatRfc3339Seconds(now.unixSeconds - 10 * kDay));
    EXPECT_TRUE(first->messages[0].body.starts_with("Hallo, hier ist eins."));
    EXPECT_EQ(dovecot.curNames(), namesBefore); // no \Seen set, nothing moved

    dovecot.addMessage(message("drei"), now.unixSeconds - 60);
    dovecot.addMessage(message("uralt"), now.unixSeconds - 200 * kDay); // new UID, outside the window
    auto next = client(dovecot).Read(CancelToken(), "anna", "geheim", first->cursor, now);
    ASSERT_TRUE(next) << next.error().describe();
    EXPECT_EQ(subjects(*next), (std::vector<std::string>{"drei"}));
    EXPECT_EQ(next->messages[0].localId, std::to_string(v) + ":" + std::to_string(next->cursor.uid));

    auto nothing = client(dovecot).Read(CancelToken(), "anna", "geheim", next->cursor, now);
    ASSERT_TRUE(nothing) << nothing.error().describe();
    EXPECT_TRUE(nothing->messages.empty());
    EXPECT_EQ(nothing->cursor, next->cursor);
}

TEST(Dovecot, MoreThan100AndANewValidity) {
    Dovecot dovecot;
    const Instant now = Instant::now();
    for (int i = 1; i <= 130; ++i)
        dovecot.addMessage(message("m" + std::to_string(i)), now.unixSeconds - 3600 + i);

    auto first = client(dovecot).Read(CancelToken(), "anna", "geheim", {}, now);
    ASSERT_TRUE(first) << first.error().describe();
    EXPECT_TRUE(first->limited);
    ASSERT_EQ(first->messages.size(), 100u);
    EXPECT_EQ(first->messages.front().subject, "m31");
    EXPECT_EQ(first->cursor.uid, 130u);

    const std::uint32_t v = first->cursor.validity;
    auto more = client(dovecot).Read(CancelToken(), "anna", "geheim", {v, 10}, now);
    ASSERT_TRUE(more) << more.error().describe();
    EXPECT_TRUE(more->more);
    ASSERT_EQ(more->messages.size(), 100u);
    EXPECT_EQ(more->messages.front().subject, "m11");
    EXPECT_EQ(more->cursor, (Cursor{v, 110}));

    dovecot.resetUids();
    auto again = client(dovecot).Read(CancelToken(), "anna", "geheim", {v, 130}, now);
    ASSERT_TRUE(again) << again.error().describe();
    EXPECT_NE(again->cursor.validity, v);
    EXPECT_TRUE(again->limited); // the old cursor is void: a first read
    ASSERT_EQ(again->messages.size(), 100u);
    EXPECT_TRUE(again->messages.front().localId.starts_with(std::to_string(again->cursor.validity) + ":"));
}

// One whole message by UID: larger than a pass's fetch, read without setting
// \Seen; then a UID that is gone, a message over the limit, a wrong password
// and a new UIDVALIDITY, each with its own code.
TEST(Dovecot, OriginalByUid) {
    Dovecot dovecot;
    const Instant now = Instant::now();
    std::string big = message("gross");
    while (big.size() < 3 * kFetchByteLimit)
        big += "Noch eine Zeile, damit die Nachricht gross wird.\r\n";
    big += "Ende der grossen Nachricht.\r\n";
    dovecot.addMessage(message("eins"), now.unixSeconds - 60);
    dovecot.addMessage(big, now.unixSeconds - 50);
    std::string huge = message("riesig");
    huge.append(kMaxOriginalBytes, 'x');
    dovecot.addMessage(huge, now.unixSeconds - 40);
    dovecot.addMessage(message("weg"), now.unixSeconds - 30);
    const auto namesBefore = dovecot.curNames();

    auto first = client(dovecot).Read(CancelToken(), "anna", "geheim", {}, now);
    ASSERT_TRUE(first) << first.error().describe();
    const std::uint32_t v = first->cursor.validity;

    auto eins = client(dovecot).Original(CancelToken(), "anna", "geheim", {v, 1});
    ASSERT_TRUE(eins) << eins.error().describe();
    EXPECT_EQ(*eins, message("eins"));
    auto gross = client(dovecot).Original(CancelToken(), "anna", "geheim", {v, 2});
    ASSERT_TRUE(gross) << gross.error().describe();
    EXPECT_EQ(*gross, big);
    EXPECT_EQ(dovecot.curNames(), namesBefore); // no \Seen set

    // The last message's file leaves the Maildir: its UID is gone.
    const auto names = dovecot.curNames();
    const auto gone = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return testing::readFile(dovecot.maildir() / "cur" / name).find("Subject: weg") != std::string::npos;
    });
    ASSERT_NE(gone, names.end());
    std::filesystem::remove(dovecot.maildir() / "cur" / *gone);

    struct Case {
        Cursor at;
        const char* password;
        const char* code;
    };
    const std::vector<Case> cases = {
        {{v, 4}, "geheim", "original_missing"},     {{v, 99}, "geheim", "original_missing"},
        {{v, 3}, "geheim", "original_too_large"},   {{v, 1}, "falsch", "imap_login"},
        {{v + 1, 1}, "geheim", "original_changed"},
    };
    for (const Case& c : cases) {
        auto got = client(dovecot).Original(CancelToken(), "anna", c.password, c.at);
        EXPECT_EQ(got ? "" : got.error().replyCode(), c.code) << c.at.validity << ":" << c.at.uid;
    }
    dovecot.resetUids();
    auto renewed = client(dovecot).Original(CancelToken(), "anna", "geheim", {v, 1});
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().replyCode(), "original_changed");
}

TEST(Dovecot, LoginWithPlainAndWithLoginOnly) {
    Dovecot dovecot;
    EXPECT_TRUE(client(dovecot).Check(CancelToken(), "anna", "geheim"));
    auto wrong = client(dovecot).Check(CancelToken(), "anna", "falsch");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().replyCode(), "imap_login");
    // With the PLAIN mechanism switched off Dovecot announces only AUTH=LOGIN,
    // so the client sends the LOGIN command. Dovecot 2.3 runs that command
    // through its own PLAIN mechanism and therefore refuses it: the client
    // must end with imap_login, not with AUTHENTICATE's "unsupported" reply
    // mapped to anything else. (The accepted LOGIN path: reader_script_test.)
    Dovecot loginOnly(false);
    auto refused = client(loginOnly).Check(CancelToken(), "anna", "geheim");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().replyCode(), "imap_login");
}

} // namespace
} // namespace qh
