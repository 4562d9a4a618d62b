// The inbox reader against scripted IMAP servers over TLS: the commands it
// sends (each script checks them line by line, and that nothing follows), the
// batches it makes, and the codes it ends with.

#include <thread>

#include <gtest/gtest.h>

#include "core/base/codes.hpp"
#include "core/mailnet/inbox.hpp"
#include "core/mailnet/internal/mail_time.hpp"
#include "peers.hpp"

namespace qh {
namespace {

using testing::ScriptedServer;
using testing::TestPki;

// Fixed, because the same instant is given to Read and used for the SINCE date in the expected
// SEARCH line; with a running clock the two could fall on different days.
const Instant kNow = Instant::fromUnix(1717400000); // early June 2024

using testing::patterns;

// "localhost" is the server name and server.addr() the address that is dialled. The two mail
// submission servers stay blank, since these tests only call Read and Check.
GMX client(const ScriptedServer& server, ConnectionLimits limits = {}) {
    return GMX(patterns(), {"localhost", server.addr()}, {}, {}, TestPki::get().roots, limits);
}

// Greeting, CAPABILITY, LOGIN and EXAMINE with UIDVALIDITY `validity`.
std::string opening(std::uint32_t validity) {
    // Uses up the tags M0001 to M0003, so whatever a test appends must go on with tag 4. The 300
    // EXISTS stays the same whatever the SEARCH answer holds.
    return "S: * OK IMAP ready\n"
           "C: M0001 CAPABILITY\n"
           "S: * CAPABILITY IMAP4rev1 IDLE\n"
           "S: M0001 OK done\n"
           "C: M0002 LOGIN \"anna\" \"geheim\"\n"
           "S: M0002 OK logged in\n"
           "C: M0003 EXAMINE INBOX\n"
           "S: * 300 EXISTS\n"
           "S: * OK [UIDVALIDITY " +
           std::to_string(validity) +
           "] UIDs valid\n"
           "S: M0003 OK [READ-ONLY] done\n";
}

// `range` is appended as it is and must bring its own leading space, as in " UID 501:*". Left
// empty, the line is the search of a first read.
std::string searchLine(int tag, const std::string& range = "") {
    return "C: " + imapTag(tag) + " UID SEARCH UNDELETED SINCE " + imapSearchDate(kNow, 90) +
           " NOT HEADER X-Quellhafen-Verification \"1\"" + range + "\n";
}

// The SEARCH answer with `uids`, and FETCH groups of 12 answering every UID.
std::string searchAndFetch(int tag, const std::vector<std::uint32_t>& found,
                           const std::vector<std::uint32_t>& taken) {
    // Holds only the server's answer to the search, so searchLine with the same tag has to come
    // before it. `found` is what the server reports and `taken` what the reader is expected to
    // fetch of it, in this order.
    std::string s = "S: * SEARCH";
    for (auto u : found)
        s += " " + std::to_string(u);
    s += "\nS: " + imapTag(tag) + " OK search done\n";
    for (std::size_t i = 0; i < taken.size(); i += 12) {
        // Each group is a command of its own: with the search at tag 4, the first FETCH is M0005,
        // and 100 taken UIDs end at M0013.
        ++tag;
        std::string list;
        for (std::size_t j = i; j < std::min(taken.size(), i + 12); ++j)
            list += (j > i ? "," : "") + std::to_string(taken[j]);
        s += "C: " + imapTag(tag) + " UID FETCH " + list +
             " (UID INTERNALDATE RFC822.SIZE BODY.PEEK[]<0.131072>)\n";
        // The sequence number is the position in `taken`, not the UID: the first message of 151 to
        // 250 goes out as "1 FETCH (UID 151". A reader that mixed up the two would report wrong
        // ids.
        for (std::size_t j = i; j < std::min(taken.size(), i + 12); ++j)
            s += "FETCH: " + std::to_string(j + 1) + " FETCH (UID " + std::to_string(taken[j]) +
                 " INTERNALDATE \"02-Mar-2024 14:03:09 +0100\" RFC822.SIZE 100 | Nachricht " +
                 std::to_string(taken[j]) + "\n";
        s += "S: " + imapTag(tag) + " OK fetch done\n";
    }
    return s;
}

// Both ends are included. `to` must stay below 4294967295, or u would wrap to 0 and the loop would
// never end.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> out;
    for (auto u = from; u <= to; ++u)
        out.push_back(u);
    return out;
}

std::string codeOf(const Error& e) {
    return e.replyCode();
}

// With no cursor the reader takes the top end of the result, 151 to 250. The fetches are eight
// groups of 12 and one of 4. The older 150 are given up, not postponed: limited is set, more is
// not, and the cursor goes to 250.
TEST(ReaderScript, FirstReadOf250TakesTheNewest100InNineFetches) {
    auto found = range(1, 250);
    ScriptedServer server(opening(7) + searchLine(4) + searchAndFetch(4, found, range(151, 250)));
    auto batch = client(server).Read(CancelToken(), "anna", "geheim", {}, kNow);
    ASSERT_TRUE(batch) << batch.error().describe();
    EXPECT_EQ(server.finish(), 0) << server.errors();
    EXPECT_TRUE(batch->limited);
    EXPECT_FALSE(batch->more);
    EXPECT_EQ(batch->cursor, (Cursor{7, 250}));
    ASSERT_EQ(batch->messages.size(), 100u);
    EXPECT_EQ(batch->messages.front().localId, "7:151");
    EXPECT_EQ(batch->messages.front().subject, "Nachricht 151");
    // The INTERNALDATE 14:03:09 +0100 is reported in UTC, one hour earlier.
    EXPECT_EQ(batch->messages.front().date, "2024-03-02T13:03:09Z");
    EXPECT_EQ(batch->messages.back().localId, "7:250");
}

TEST(ReaderScript, FollowUpBelowTheRangeFindsNothing) {
    // In IMAP "*" stands for the highest UID in the mailbox and a range may run either way, so
    // 501:* also matches 498 when that is the last message. The reader has to drop it itself; the
    // script ends here, so a FETCH would fail the test, and the cursor must not fall back to 498.
    ScriptedServer server(opening(7) + searchLine(4, " UID 501:*") + "S: * SEARCH 498\nS: M0004 OK done\n");
    auto batch = client(server).Read(CancelToken(), "anna", "geheim", {7, 500}, kNow);
    ASSERT_TRUE(batch) << batch.error().describe();
    EXPECT_EQ(server.finish(), 0) << server.errors();
    EXPECT_TRUE(batch->messages.empty());
    EXPECT_EQ(batch->cursor, (Cursor{7, 500}));
}

TEST(ReaderScript, FollowUpWith130NewTakesTheOldest100) {
    // A follow-up works from the low end: of 11 to 140 it takes 11 to 110 and leaves the cursor at
    // 110, so the next read can go on at 111. Taking the newest 100 instead would move the cursor
    // past 11 to 40 unread.
    ScriptedServer server(opening(7) + searchLine(4, " UID 11:*") +
                          searchAndFetch(4, range(11, 140), range(11, 110)));
    auto batch = client(server).Read(CancelToken(), "anna", "geheim", {7, 10}, kNow);
    ASSERT_TRUE(batch) << batch.error().describe();
    EXPECT_EQ(server.finish(), 0) << server.errors();
    EXPECT_TRUE(batch->more);
    EXPECT_FALSE(batch->limited);
    EXPECT_EQ(batch->cursor, (Cursor{7, 110}));
    EXPECT_EQ(batch->messages.size(), 100u);
}

TEST(ReaderScript, ChangedValidityStartsAFirstRead) {
    // UIDs are only comparable under one UIDVALIDITY. The cursor was made under 3 and the mailbox
    // now says 9, so the search carries no UID range, and message 3 is read although it lies below
    // the old cursor's 40.
    ScriptedServer server(opening(9) + searchLine(4) + searchAndFetch(4, {3, 41}, {3, 41}));
    auto batch = client(server).Read(CancelToken(), "anna", "geheim", {3, 40}, kNow);
    ASSERT_TRUE(batch) << batch.error().describe();
    EXPECT_EQ(server.finish(), 0) << server.errors();
    EXPECT_EQ(batch->cursor, (Cursor{9, 41}));
    ASSERT_EQ(batch->messages.size(), 2u);
    EXPECT_EQ(batch->messages[0].localId, "9:3");
}

TEST(ReaderScript, HighestCursorReadsNothing) {
    // 4294967295 is the largest 32-bit UID, and adding one for the next range would wrap to 0. The
    // script ends after EXAMINE, so not even a SEARCH may follow.
    ScriptedServer server(opening(7));
    auto batch = client(server).Read(CancelToken(), "anna", "geheim", {7, 4294967295u}, kNow);
    ASSERT_TRUE(batch) << batch.error().describe();
    EXPECT_EQ(server.finish(), 0) << server.errors();
    EXPECT_TRUE(batch->messages.empty());
    EXPECT_EQ(batch->cursor, (Cursor{7, 4294967295u}));
}

TEST(ReaderScript, StrayAndUnreadableFetchesAndPartialMessages) {
    // The answers mix a flag update without a body, UID 99 that was not asked for, UID 5 with an
    // unreadable date and a size above the 131072 bytes fetched, UID 6 without a usable message,
    // and UID 7 with its items in another order and a space-padded day. Only 5, marked partial,
    // and 7 may come out.
    const std::string script =
        opening(7) + searchLine(4) +
        "S: * SEARCH 5 6 7\nS: M0004 OK done\n"
        "C: M0005 UID FETCH 5,6,7 (UID INTERNALDATE RFC822.SIZE BODY.PEEK[]<0.131072>)\n"
        "S: * 1 FETCH (FLAGS (\\Seen) UID 5)\n"
        "FETCH: 9 FETCH (UID 99 RFC822.SIZE 10 | fremd\n"
        "FETCH: 1 FETCH (UID 5 INTERNALDATE \"bogus\" RFC822.SIZE 999999 | gross\n"
        "FETCH: 2 FETCH (UID 6 RFC822.SIZE 10 | -\n"
        "FETCH: 3 FETCH (INTERNALDATE \" 2-Mar-2024 14:03:09 +0100\" RFC822.SIZE 10 UID 7 | klein\n"
        "S: M0005 OK done\n";
    ScriptedServer server(script);
    auto batch = client(server).Read(CancelToken(), "anna", "geheim", {}, kNow);
    ASSERT_TRUE(batch) << batch.error().describe();
    EXPECT_EQ(server.finish(), 0) << server.errors();
    ASSERT_EQ(batch->messages.size(), 2u);
    EXPECT_EQ(batch->messages[0].localId, "7:5");
    EXPECT_TRUE(batch->messages[0].partial);
    EXPECT_EQ(batch->messages[0].date, "2024-03-02T14:03:09+01:00"); // no receive time: the Date header
    EXPECT_EQ(batch->messages[1].localId, "7:7");
    EXPECT_FALSE(batch->messages[1].partial);
    // The cursor passes UID 6 although it gave no message; otherwise later reads would ask for it
    // again and again.
    EXPECT_EQ(batch->cursor, (Cursor{7, 7}));
}

TEST(ReaderScript, LoginMechanismAndQuoting) {
    // AUTH=PLAIN only in the greeting: LOGIN, with the user name quoted.
    ScriptedServer login(
        "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\n"
        "C: M0001 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: M0001 OK [CAPABILITY AUTH=PLAIN] done\n"
        "C: M0002 LOGIN \"an\\\"na\\\\\" \"p w\"\nS: M0002 OK\n"
        "C: M0003 EXAMINE INBOX\nS: M0003 OK [UIDVALIDITY 4294967296] done\n");
    auto checked = client(login).Check(CancelToken(), "an\"na\\", "p w");
    EXPECT_TRUE(checked) << checked.error().describe();
    EXPECT_EQ(login.finish(), 0) << login.errors();
    // Announced in CAPABILITY: AUTHENTICATE PLAIN, credentials only after "+".
    ScriptedServer plain(
        "S: * OK ready\nC: M0001 CAPABILITY\nS: * capability imap4rev1 auth=plain\nS: M0001 OK\n"
        "C: M0002 AUTHENTICATE PLAIN\nS: + \nC: AGFubmEAZ2VoZWlt\nS: M0002 OK\n"
        "C: M0003 EXAMINE INBOX\nS: * OK [UIDVALIDITY 3]\nS: M0003 OK\n");
    // The announcement is in lower case here, so the match must ignore case. UIDVALIDITY comes in
    // an untagged OK, where the script above has it in the tagged one; Check takes both.
    checked = client(plain).Check(CancelToken(), "anna", "geheim");
    EXPECT_TRUE(checked) << checked.error().describe();
    EXPECT_EQ(plain.finish(), 0) << plain.errors();
}

TEST(ReaderScript, RefusalsBecomeCodes) {
    const std::string caps = "C: M0001 CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: M0001 OK\n";
    const std::string login = "C: M0002 LOGIN \"anna\" \"geheim\"\nS: M0002 OK\n";
    // The step decides the code: NO to LOGIN is imap_login, NO to EXAMINE is imap_inbox. A
    // UIDVALIDITY that is absent or 0 is a protocol error. BYE as the greeting is protocol too,
    // but BYE or a closed connection after a proper greeting is network.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"S: * PREAUTH welcome\n", "protocol"},
        {"S: * BYE busy\n", "protocol"},
        {"S: * OK hi\nC: M0001 CAPABILITY\nS: M0001 BAD no\n", "protocol"},
        {"S: * OK hi\n" + caps +
             "C: M0002 LOGIN \"anna\" \"geheim\"\nS: M0002 NO [AUTHENTICATIONFAILED] wrong\n",
         "imap_login"},
        {"S: * OK hi\n" + caps + login + "C: M0003 EXAMINE INBOX\nS: M0003 NO no inbox\n", "imap_inbox"},
        {"S: * OK hi\n" + caps + login + "C: M0003 EXAMINE INBOX\nS: M0003 OK done\n", "protocol"},
        {"S: * OK hi\n" + caps + login + "C: M0003 EXAMINE INBOX\nS: * OK [UIDVALIDITY 0]\nS: M0003 OK\n",
         "protocol"},
        {"S: * OK hi\n" + caps + "C: M0002 LOGIN \"anna\" \"geheim\"\nS: * BYE going away\n", "network"},
        {"S: * OK hi\n" + caps + "CLOSE\n", "network"},
    };
    for (const auto& [script, want] : cases) {
        ScriptedServer server(script);
        auto checked = client(server).Check(CancelToken(), "anna", "geheim");
        ASSERT_FALSE(checked) << script;
        EXPECT_EQ(codeOf(checked.error()), want) << script;
        // A zero status also shows that the client sent nothing more after the refusal.
        EXPECT_EQ(server.finish(), 0) << script << server.errors();
    }
    // A refused SEARCH needs Read, because Check ends after EXAMINE.
    ScriptedServer search(opening(7) + searchLine(4) + "S: M0004 BAD what\n");
    auto batch = client(search).Read(CancelToken(), "anna", "geheim", {}, kNow);
    ASSERT_FALSE(batch);
    EXPECT_EQ(codeOf(batch.error()), "protocol");
}

} // namespace
} // namespace qh
