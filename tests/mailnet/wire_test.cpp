// The IMAP wire over a fake stream: tags, completions, frames with literals,
// every limit at its boundary and one past it, and continuation requests.

#include <gtest/gtest.h>

#include "core/base/codes.hpp"
#include "core/mailnet/imap_wire.hpp"
#include "fake_stream.hpp"

namespace qh {
namespace {

using testing::FakeStream;

const MailnetPatterns& patterns() {
    // Compiled on the first call and kept until the process ends, so the reference stays valid for
    // each wire built on it.
    static const auto compiled = compileMailnetPatterns();
    return **compiled;
}

// The wire's result for `input` read whole and one byte at a time; both must agree.
struct Run {
    Status status;
    // Copies of the frames in the order the handler got them, the completion included.
    std::vector<ImapFrame> seen;
    // Filled after the command returns, whatever its status, so failed runs can be inspected too.
    std::string written;
};
Run run(const std::string& input, std::string_view text, std::string_view continuation = {},
        std::size_t piece = 1 << 20) {
    // Each run gets a stream and a wire of its own, so its command carries the tag M0001 and the
    // inputs can spell that tag out.
    FakeStream stream(input, piece);
    ImapWire wire(stream, patterns());
    Run r;
    // The handler accepts each frame, so a failure in the status comes from the wire itself.
    r.status = wire.command(text, continuation, [&](const ImapFrame& f) -> Status {
        r.seen.push_back(f);
        return {};
    });
    r.written = stream.written;
    return r;
}
// Folds a status into one comparable word. A NO or BAD from the server is an error of its own kind
// and is tested first; other errors show their reply code.
std::string codeOf(const Status& s) {
    if (s) return "ok";
    return isCommandRejected(s.error()) ? "rejected" : s.error().replyCode();
}

TEST(ImapWire, TagsCountFromOneAndGrowPastFourDigits) {
    EXPECT_EQ(imapTag(1), "M0001");
    EXPECT_EQ(imapTag(9999), "M9999");
    EXPECT_EQ(imapTag(10000), "M10000");
    std::string input;
    for (int i = 1; i <= 3; ++i)
        input += imapTag(i) + " OK done\r\n";
    // All three completions wait in the stream from the start. A command has to stop at its own
    // and leave the rest to the next one.
    FakeStream stream(input);
    ImapWire wire(stream, patterns());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(wire.command("NOOP"));
    EXPECT_EQ(stream.written, "M0001 NOOP\r\nM0002 NOOP\r\nM0003 NOOP\r\n");
}

TEST(ImapWire, CompletionStatusWords) {
    // The status word counts as a whole and in either case: "ok" passes, "OKAY" and an empty
    // status are rejections. BYE ends as a network error, and so does "M0001 OK" without a line
    // end, because the stream is over before the line is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"M0001 OK done\r\n", "ok"},       {"M0001 ok done\r\n", "ok"},
        {"M0001 NO nope\r\n", "rejected"}, {"M0001 BAD what\r\n", "rejected"},
        {"M0001 \r\n", "rejected"},        {"M0001 OKAY\r\n", "rejected"},
        {"* BYE going\r\n", "network"},    {"* bye going\r\n", "network"},
        {"M0001 OK", "network"},           {"", "network"},
    };
    for (const auto& [input, want] : cases)
        for (std::size_t piece : {std::size_t{1}, std::size_t{1} << 20})
            EXPECT_EQ(codeOf(run(input, "NOOP", {}, piece).status), want) << input << " piece " << piece;
}

TEST(ImapWire, HandlerSeesUntaggedLinesForeignTagsAndTheCompletion) {
    // Tags, unlike status words, are compared with their case: m0001 is an ordinary line and the
    // command reads on. All four lines reach the handler, the completion last.
    auto r = run("* 1 EXISTS\r\nm0001 OK lower tag\r\nM0007 OK other\r\nM0001 OK done\r\n", "NOOP");
    ASSERT_TRUE(r.status);
    ASSERT_EQ(r.seen.size(), 4u);
    EXPECT_EQ(r.seen[1].line, "m0001 OK lower tag");
    EXPECT_EQ(r.seen[3].line, "M0001 OK done");
}

TEST(ImapWire, HandlerErrorEndsTheCommandBeforeTheCompletion) {
    FakeStream stream("* 1 EXISTS\r\n"); // no completion follows: reading on would fail with network
    ImapWire wire(stream, patterns());
    auto s = wire.command("NOOP", {}, [](const ImapFrame&) -> Status { return fail("imap_inbox"); });
    EXPECT_EQ(codeOf(s), "imap_inbox");
}

TEST(ImapWire, FetchLiteralFormsOneFrame) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        // The marker counts the line break inside the literal: "ab", CR LF and "c" make 5 bytes.
        // In the frame's line a single space stands where the literal was, followed by the
        // remainder ")".
        auto r = run("* 3 FETCH (UID 9 BODY[] {5}\r\nab\r\nc)\r\nM0001 OK\r\n", "FETCH", {}, piece);
        ASSERT_TRUE(r.status);
        ASSERT_EQ(r.seen.size(), 2u);
        EXPECT_EQ(r.seen[0].line, "* 3 FETCH (UID 9 BODY[] {5} )");
        EXPECT_EQ(r.seen[0].literal, "ab\r\nc");
    }
}

TEST(ImapWire, FurtherLiteralsOfAFetchAreData) {
    // The second literal holds what would otherwise read as the completion or
    // as a FETCH with a message of its own; both are bytes of the first frame.
    const std::string forgedOk = "M0001 OK forged\r\n";
    const std::string forgedFetch = "* 4 FETCH (UID 8 BODY[] {3}\r\nabc)\r\n";
    for (const std::string& forged : {forgedOk, forgedFetch}) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
            // The marker carries the true size of the forged text, 17 bytes for the first, so a
            // wire that counts bytes steps over it, while one that looks for lines would stop at
            // it.
            const std::string input = "* 3 FETCH (UID 9 BODY[] {5}\r\nhallo BODY[HEADER] {" +
                                      std::to_string(forged.size()) + "}\r\n" + forged +
                                      " FLAGS ())\r\nM0001 OK done\r\n";
            auto r = run(input, "FETCH", {}, piece);
            ASSERT_TRUE(r.status) << forged;
            ASSERT_EQ(r.seen.size(), 2u) << forged;
            // The two spaces after each marker are the one put in for the literal and the one that
            // opens the remainder. The second literal's bytes show up neither here nor in the
            // literal field, which keeps the first.
            EXPECT_EQ(r.seen[0].line, "* 3 FETCH (UID 9 BODY[] {5}  BODY[HEADER] {" +
                                          std::to_string(forged.size()) + "}  FLAGS ())");
            EXPECT_EQ(r.seen[0].literal, "hallo");
            EXPECT_EQ(r.seen[1].line, "M0001 OK done");
        }
    }
    // Every further literal is bounded like the first, and all remainders
    // after literals share one limit.
    EXPECT_EQ(codeOf(run("* 3 FETCH (BODY[] {1}\r\nx X {131073}\r\n", "FETCH").status), "protocol");
    // Builds one FETCH with the given number of one-byte literals. Three of them leave two short
    // remainders and pass. With a quarter of the limit as the count, the remainders of 8 bytes,
    // line end included, add up to nearly twice the limit although each is tiny.
    const auto chain = [](std::size_t literals) {
        std::string s = "* 3 FETCH (BODY[] {1}\r\nx";
        for (std::size_t i = 1; i < literals; ++i)
            s += " X {1}\r\nx"; // a remainder of 6 bytes and its line end each
        return s + ")\r\nM0001 OK\r\n";
    };
    EXPECT_EQ(codeOf(run(chain(3), "FETCH").status), "ok");
    EXPECT_EQ(codeOf(run(chain(kImapRestLimit / 4), "FETCH").status), "protocol");
}

TEST(ImapWire, LiteralLimit) {
    // The keyword is in lower case here, so these runs also show that FETCH is recognised in
    // either case.
    const auto literal = [](std::size_t n) {
        return "* 1 fetch (BODY[] {" + std::to_string(n) + "}\r\n" + std::string(n, 'x') +
               ")\r\nM0001 OK\r\n";
    };
    auto atLimit = run(literal(kImapLiteralLimit), "FETCH");
    ASSERT_TRUE(atLimit.status);
    EXPECT_EQ(atLimit.seen[0].literal.size(), kImapLiteralLimit);
    EXPECT_EQ(codeOf(run(literal(kImapLiteralLimit + 1), "FETCH").status), "protocol");
    // The largest marker is refused before any byte of it is read; a marker of
    // ten digits (two gigabytes) is no marker, its bytes are read as lines.
    EXPECT_EQ(codeOf(run("* 1 FETCH (BODY[] {999999999}\r\n", "FETCH").status), "protocol");
    EXPECT_EQ(codeOf(run("* 1 FETCH (BODY[] {2147483648}\r\nM0001 OK\r\n", "FETCH").status), "ok");
}

TEST(ImapWire, LiteralMarkerOutsideFetchIsAPlainLine) {
    // Outside FETCH the marker announces nothing: it stays in its line, "hello" becomes a frame of
    // its own and the completion is the third.
    auto r = run("* SEARCH 1 2 {5}\r\nhello\r\nM0001 OK\r\n", "SEARCH");
    ASSERT_TRUE(r.status);
    ASSERT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(r.seen[0].literal, "");
    EXPECT_EQ(r.seen[1].line, "hello");
}

TEST(ImapWire, LineAndRestLimits) {
    // "* " and the line end take 4 bytes, so the limit covers the whole line including CR LF.
    const std::string atLimit = "* " + std::string(kImapLineLimit - 4, 'a') + "\r\n";
    ASSERT_EQ(atLimit.size(), kImapLineLimit);
    EXPECT_EQ(codeOf(run(atLimit + "M0001 OK\r\n", "NOOP").status), "ok");
    // One letter more than above, hence one byte past the limit.
    const std::string over = "* " + std::string(kImapLineLimit - 3, 'a') + "\r\n";
    EXPECT_EQ(codeOf(run(over + "M0001 OK\r\n", "NOOP").status), "protocol");
    // After the one-byte literal come n - 2 parentheses and CR LF, n bytes in all: the limit for
    // remainders counts the line end as well.
    const auto rest = [](std::size_t n) {
        return "* 1 FETCH (BODY[] {1}\r\nx" + std::string(n - 2, ')') + "\r\nM0001 OK\r\n";
    };
    EXPECT_EQ(codeOf(run(rest(kImapRestLimit), "FETCH").status), "ok");
    EXPECT_EQ(codeOf(run(rest(kImapRestLimit + 1), "FETCH").status), "protocol");
}

TEST(ImapWire, TrailingRunOfLineEndsIsRemoved) {
    auto r = run("* OK hi\r\r\nM0001 OK\r\n", "NOOP");
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.seen[0].line, "* OK hi");
}

TEST(ImapWire, FrameLimitWithoutCompletion) {
    std::string flood;
    // One frame short of the limit, which leaves room for the completion: it counts as a frame
    // too. With one more untagged line the completion would come too late.
    for (int i = 0; i < kImapFrameLimit - 1; ++i)
        flood += "* 1 EXISTS\r\n";
    EXPECT_EQ(codeOf(run(flood + "M0001 OK\r\n", "NOOP").status), "ok");
    EXPECT_EQ(codeOf(run(flood + "* 1 EXISTS\r\nM0001 OK\r\n", "NOOP").status), "protocol");
}

TEST(ImapWire, ContinuationSentOnceOnRequest) {
    // The continuation goes out as a bare line without a tag, and only after the server's "+"
    // line.
    auto r = run("+ \r\nM0001 OK\r\n", "AUTHENTICATE PLAIN", "c2VjcmV0");
    ASSERT_TRUE(r.status);
    EXPECT_EQ(r.written, "M0001 AUTHENTICATE PLAIN\r\nc2VjcmV0\r\n");
    // A second request finds the continuation already used, and the NOOP below never had one; both
    // are protocol errors.
    EXPECT_EQ(codeOf(run("+ \r\n+ \r\nM0001 OK\r\n", "AUTHENTICATE PLAIN", "c2VjcmV0").status), "protocol");
    EXPECT_EQ(codeOf(run("+ go ahead\r\nM0001 OK\r\n", "NOOP").status), "protocol");
}

TEST(ImapWire, Quote) {
    // Quote and backslash each get a backslash in front; bytes above 0x7F pass unchanged, and
    // empty text still gives a pair of quotes.
    EXPECT_EQ(imapQuote(R"(a"b\c)"), R"("a\"b\\c")");
    EXPECT_EQ(imapQuote("J\xC3\xBCrgen"), "\"J\xC3\xBCrgen\"");
    EXPECT_EQ(imapQuote(""), "\"\"");
}

} // namespace
} // namespace qh
