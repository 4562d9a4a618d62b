// The small pieces of the reader and the sender: numbers, server names, the
// protocol dates, the code mail's text, the LOGIN mechanism and failure codes.

#include <cstdlib>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/base/codes.hpp"
#include "core/mailnet/code_mail.hpp"
#include "core/mailnet/inbox.hpp"
#include "core/mailnet/internal/connection_error.hpp"
#include "core/mailnet/internal/mail_time.hpp"
#include "core/mailnet/internal/uid_window.hpp"

namespace qh {
namespace {

// The result lives in a function-local static, so the patterns are compiled once and the returned
// reference stays valid after the call.
const MailnetPatterns& patterns() {
    static const auto compiled = compileMailnetPatterns();
    return **compiled;
}

// Values past the 32-bit range stick at the top, so 4294967296 gives 4294967295. Text that is not
// purely digits, even with just a sign or a space, gives 0, which a caller therefore cannot tell
// from a real "0".
TEST(Uint32Number, ReadsSaturatesAndRefuses) {
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"0", 0},
        {"42", 42},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"99999999999999999999", 4294967295u},
        {"", 0},
        {"12a", 0},
        {"-1", 0},
        {"+1", 0},
        {" 1", 0},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(uint32Number(text), want) << text;
}

// The window keeps a fixed number of distinct UIDs, from the upper or the lower end, and returns
// them ascending. The overflow flag reports distinct UIDs that did not fit, not the number of
// offers.
TEST(UidWindow, KeepsTheWindowOfDistinctUidsWhateverIsOffered) {
    struct Case {
        const char* name;
        bool keepLargest;
        std::vector<std::uint32_t> offered;
        std::vector<std::uint32_t> kept;
        bool overflowed;
    };
    // With a limit of 4, the third case makes ten offers but holds only 1, 2, 3 and 7, so nothing
    // overflows. The fourth offers six distinct UIDs; 1 and 2 fall out and the flag is set.
    const std::vector<Case> cases{
        {"few, unordered, repeated", true, {9, 3, 9, 5, 3}, {3, 5, 9}, false},
        {"exactly the limit", true, {4, 1, 2, 3}, {1, 2, 3, 4}, false},
        {"limit reached by repeats only", false, {7, 7, 7, 7, 7, 7, 1, 1, 2, 3}, {1, 2, 3, 7}, false},
        {"first read: the largest", true, {1, 6, 2, 5, 3, 4, 6, 1}, {3, 4, 5, 6}, true},
        {"follow-up: the smallest", false, {6, 1, 5, 2, 4, 3, 1, 6}, {1, 2, 3, 4}, true},
    };
    for (const Case& c : cases) {
        UidWindow window(4, c.keepLargest);
        for (auto uid : c.offered)
            window.offer(uid);
        const auto taken = window.take();
        EXPECT_EQ(taken.uids, c.kept) << c.name;
        EXPECT_EQ(taken.overflowed, c.overflowed) << c.name;
    }
    // A flood: ascending, descending and repeated UIDs in the millions end in
    // the same window as a sorted, deduplicated list would.
    for (bool keepLargest : {true, false}) {
        UidWindow window(kReadMessageLimit, keepLargest);
        // The middle round runs downwards (1000001 - uid), the other two upwards. Each UID is
        // offered three times, so one that was pushed out earlier comes back and must not displace
        // a better one or appear twice.
        for (std::uint32_t round = 0; round < 3; ++round)
            for (std::uint32_t uid = 1; uid <= 1000000; ++uid)
                window.offer(round == 1 ? 1000001 - uid : uid);
        const auto taken = window.take();
        ASSERT_EQ(taken.uids.size(), kReadMessageLimit);
        EXPECT_TRUE(taken.overflowed);
        // The bounds follow from a limit of 100: the largest hundred start at 1000000 - 100 + 1 =
        // 999901, the smallest end at 100.
        EXPECT_EQ(taken.uids.front(), keepLargest ? 999901u : 1u);
        EXPECT_EQ(taken.uids.back(), keepLargest ? 1000000u : 100u);
    }
}

TEST(ImapAddress, NormalisesAndRefuses) {
    // Surrounding blanks and the final dot go, and letters become lower case, before host and port
    // are joined.
    auto ok = imapAddress(patterns(), "  Imap.Example.ORG. ", 993);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->host, "imap.example.org");
    EXPECT_EQ(ok->addr, "imap.example.org:993");
    const std::string label63(63, 'a');
    EXPECT_TRUE(imapAddress(patterns(), label63 + ".de", 1));
    EXPECT_TRUE(imapAddress(patterns(), "a-b.x9.de", 65535));
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253 characters,
    // the longest name accepted here.
    std::string long254 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
    ASSERT_EQ(long254.size(), 253u);
    EXPECT_TRUE(imapAddress(patterns(), long254, 993));
    // The last label is now 62 long and still valid by itself, so only the total of 254 can cause
    // the refusal below.
    long254 += "a";
    // Ports 0 and 65536 sit just outside the accepted 1 and 65535 above, as the 64-character label
    // does beside label63. Numeric addresses and names of a single label are refused as well.
    const std::vector<std::pair<std::string, std::int64_t>> refused = {
        {"192.168.1.1", 993},
        {"::1", 993},
        {"2001:db8::1", 993},
        {"localhost", 993},
        {"-imap.example.org", 993},
        {"imap-.example.org", 993},
        {"imap..example.org", 993},
        {".example.org", 993},
        {long254, 993},
        {std::string(64, 'a') + ".de", 993},
        {"imap.example.org", 0},
        {"imap.example.org", 65536},
        {"imap_x.example.org", 993},
        {"", 993},
    };
    for (const auto& [server, port] : refused) {
        auto r = imapAddress(patterns(), server, port);
        ASSERT_FALSE(r) << server;
        EXPECT_EQ(r.error().replyCode(), codes::kImapServer) << server;
    }
}

// The offset is subtracted to reach UTC: 14:03:09 +0100 becomes 13:03:09Z, while -0530 adds five
// and a half hours and carries the second date into the next year. The blank before a one-digit
// day is accepted; a missing offset sign or trailing text is not.
TEST(MailTime, InternalDate) {
    auto t = parseInternalDate(" 2-Mar-2024 14:03:09 +0100 ");
    ASSERT_TRUE(t);
    EXPECT_EQ(formatRfc3339(*t), "2024-03-02T13:03:09Z");
    EXPECT_EQ(formatRfc3339(*parseInternalDate("31-Dec-2023 23:59:59 -0530")), "2024-01-01T05:29:59Z");
    for (const char* bad :
         {"", "2-Mar-24 14:03:09 +0100", "30-Feb-2024 14:03:09 +0100", "2-Mar-2024 14:03 +0100",
          "2-Mrz-2024 14:03:09 +0100", "2-Mar-2024 14:03:09 0100", "2-Mar-2024 14:03:09 +0100x"})
        EXPECT_FALSE(parseInternalDate(bad)) << bad;
}

TEST(MailTime, SearchDateAndMailDateInLocalZone) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2024-06-03T00:30:00+02:00 is still June 2 in UTC; the local date counts.
    const Instant now = Instant::fromUnix(1717367400);
    // Ninety days back from the local June 3: 3 days of June, 31 of May and 30 of April leave 26,
    // and March 31 less 26 is March 5. Starting from the UTC date would give March 4.
    EXPECT_EQ(imapSearchDate(now, 90), "05-Mar-2024");
    EXPECT_EQ(imapSearchDate(now, 0), "03-Jun-2024");
    EXPECT_EQ(rfc5322LocalDate(now), "Mon, 03 Jun 2024 00:30:00 +0200");
    // The offset belongs to the instant being formatted: +0100 in March, although the June date
    // above has +0200.
    EXPECT_EQ(rfc5322LocalDate(Instant::fromUnix(1709647389)), "Tue, 05 Mar 2024 15:03:09 +0100");
    ::unsetenv("TZ");
    ::tzset();
}

// Line breaks are removed first because EVP_DecodeBlock does not accept them between groups. It
// also counts padding as decoded zero bytes, so trailing zeros are cut off afterwards; a text that
// really ended in a zero byte would lose it.
std::string decodeBase64Lines(std::string_view text) {
    std::string joined;
    for (char c : text)
        if (c != '\r' && c != '\n') joined += c;
    std::string out(joined.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(joined.data()),
                                  static_cast<int>(joined.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

TEST(VerificationMessage, HeaderOrderBodyAndFreshIds) {
    const std::string m = verificationMessage("anna@gmx.de", "004217");
    const auto split = m.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // Keeps the CR LF of the last field but not the empty line, so that the walk below can end
    // exactly at header.size().
    const std::string header = m.substr(0, split + 2);
    const std::vector<std::string> names = {"From: anna@gmx.de\r\n",
                                            "To: anna@gmx.de\r\n",
                                            "Date: ",
                                            "Message-ID: <",
                                            "Subject: Dein Quellhafen-Anmeldecode\r\n",
                                            "Auto-Submitted: auto-generated\r\n",
                                            "X-Quellhafen-Verification: 1\r\n",
                                            "MIME-Version: 1.0\r\n",
                                            "Content-Type: text/plain; charset=UTF-8\r\n",
                                            "Content-Transfer-Encoding: base64\r\n"};
    // pos stands at the start of a header line. Entries ending in CR LF must match the whole line,
    // the others only its beginning, since date and id vary.
    std::size_t pos = 0;
    for (const auto& name : names) {
        ASSERT_EQ(header.compare(pos, name.size(), name), 0) << name;
        pos = header.find("\r\n", pos) + 2;
    }
    // Reaching the end shows that no further field follows the listed ones.
    EXPECT_EQ(pos, header.size());
    EXPECT_NE(header.find("@quellhafen.invalid>\r\n"), std::string::npos);
    const std::string body = m.substr(split + 4);
    ASSERT_TRUE(body.ends_with("\r\n"));
    // The check for a final CR LF above guarantees that find succeeds on each pass; without it,
    // end could be npos and the step to the next line would be wrong.
    for (std::size_t start = 0; start < body.size();) {
        const auto end = body.find("\r\n", start);
        EXPECT_LE(end - start, kBase64LineLength);
        start = end + 2;
    }
    EXPECT_EQ(decodeBase64Lines(body),
              "Dein Code f\xC3\xBCr Quellhafen lautet 004217.\r\n\r\nEr gilt zehn Minuten und "
              "kann einmal verwendet werden. Gib ihn im Anmeldefenster von Quellhafen ein.\r\n");
    const auto id = [](const std::string& msg) {
        const auto at = msg.find("Message-ID: <");
        return msg.substr(at, msg.find('>', at) - at);
    };
    EXPECT_NE(id(m), id(verificationMessage("anna@gmx.de", "004217")));
    // id stops before the closing ">", so 36 characters must stand between "<" and "@".
    EXPECT_EQ(id(m).size(),
              std::string("Message-ID: <").size() + 36 + std::string("@quellhafen.invalid").size());
}

// Only a dot at the start of a line is doubled, so "b." stays as it is. A line holding a single
// dot would otherwise end the SMTP message early.
TEST(DotStuff, DoublesLeadingDots) {
    EXPECT_EQ(dotStuff(".a\r\nb.\r\n..c\r\n"), "..a\r\nb.\r\n...c\r\n");
    EXPECT_EQ(dotStuff("x\r\n.\r\n"), "x\r\n..\r\n");
}

// Start refuses with the TLS code when the connection is unencrypted or the host differs from the
// stored one. Next picks its answer by the prompt, whatever its case, and fails on an unknown one;
// with false as second argument it gives an empty answer without objecting to the text.
TEST(LoginAuth, StartsOnlyOverTlsAgainstItsHost) {
    const loginAuth auth{"anna@gmx.de", "geheim", "mail.gmx.net"};
    EXPECT_EQ(*auth.Start("mail.gmx.net", true), "LOGIN");
    EXPECT_EQ(auth.Start("mail.gmx.net", false).error().replyCode(), codes::kTls);
    EXPECT_EQ(auth.Start("evil.example", true).error().replyCode(), codes::kTls);
    EXPECT_EQ(**auth.Next("Username:", true), "anna@gmx.de");
    EXPECT_EQ(**auth.Next("PASSWORD:", true), "geheim");
    EXPECT_EQ(auth.Next("Token:", true).error().replyCode(), codes::kProtocol);
    EXPECT_FALSE(*auth.Next("whatever", false));
}

// A non-zero reply decides by its number: 535 during login is an authentication failure, but 454
// there still counts as a sending failure. With reply 0 the error itself decides, and one without
// a code becomes a network failure.
TEST(SmtpFailure, Codes) {
    const auto code = [](int reply, Error e, bool auth) {
        return smtpFailure({reply, std::move(e)}, auth).replyCode();
    };
    EXPECT_EQ(code(535, Error::plain("x"), true), codes::kSmtpAuth);
    EXPECT_EQ(code(454, Error::plain("x"), true), codes::kSmtpSend);
    EXPECT_EQ(code(550, Error::plain("x"), false), codes::kSmtpSend);
    EXPECT_EQ(code(0, Error::coded("protocol"), false), codes::kProtocol);
    EXPECT_EQ(code(0, Error::coded("tls"), true), codes::kTls);
    EXPECT_EQ(code(0, Error::coded("timeout"), false), codes::kTimeout);
    EXPECT_EQ(code(0, Error::plain("reset"), false), codes::kNetwork);
}

// A code inside a wrapped error still counts; an error carrying none is reported as network.
TEST(ConnectionError, LooksThroughWrappedErrors) {
    EXPECT_EQ(connectionError(Error::wrap("x", Error::coded("tls"))).replyCode(), codes::kTls);
    EXPECT_EQ(connectionError(Error::wrap("x", Error::coded("timeout"))).replyCode(), codes::kTimeout);
    EXPECT_EQ(connectionError(Error::plain("refused")).replyCode(), codes::kNetwork);
}

TEST(Gmx, ProviderEndpoints) {
    auto compiled = compileMailnetPatterns();
    ASSERT_TRUE(compiled);
    const GMX gmx = gmxProvider(*compiled);
    EXPECT_EQ(gmx.imap().addr, "imap.gmx.net:993");
    EXPECT_EQ(gmx.smtpTLS().addr, "mail.gmx.net:465");
    EXPECT_EQ(gmx.smtpAuth().addr, "mail.gmx.net:587");
    EXPECT_EQ(gmx.roots(), nullptr);
    // The server name stays separate from the dialled address, and the SMTP endpoints remain
    // empty.
    const GMX direct = directIMAP(*compiled, "imap.example.org", "imap.example.org:143");
    EXPECT_EQ(direct.imap().name, "imap.example.org");
    EXPECT_TRUE(direct.smtpTLS().addr.empty() && direct.smtpAuth().addr.empty());
}

TEST(Gmx, CredentialsWithLineBreaksNeverReachTheServer) {
    // Nothing listens on port 9 here; the refusal comes before any dial.
    const GMX direct = directIMAP(*compileMailnetPatterns(), "localhost", "127.0.0.1:9");
    // The explicit length 3 keeps the zero byte and the "b" after it; built from the literal
    // alone, the string would end at "a" and test nothing.
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
             {"anna\r\nM0009 DELETE INBOX", "x"}, {"anna", "a\nb"}, {"anna", std::string("a\0b", 3)}}) {
        auto r = direct.Check(CancelToken(), user, password);
        ASSERT_FALSE(r);
        // A refused connection would be reported as network, so the login code shows that the
        // check came before the dial.
        EXPECT_EQ(r.error().replyCode(), codes::kImapLogin);
    }
}

} // namespace
} // namespace qh
