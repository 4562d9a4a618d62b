// Third-party mail and hostile input: every message decodes without crash,
// quickly, and within the limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base/utf8.hpp"
#include "core/mime/decode.hpp"
#include "core/mime/limits.hpp"
#include "tests/support/corpus.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

// The buffer is sized to the limit first, and gcount() then tells how many bytes arrived, so a
// file shorter than `limit` comes back at its own length. A file that can't be opened gives an
// empty string, not an error.
std::string readPrefix(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string data(limit, '\0');
    in.read(data.data(), static_cast<std::streamsize>(limit));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

// An input that decodes to no message passes. Only a decoded one has to keep the text limit and
// hold valid UTF-8; `what` names the input when a check fails.
void expectWithinLimits(const std::optional<Message>& m, const std::string& what) {
    if (!m) return;
    EXPECT_LE(m->body.size(), mime::kMaxTextBytes) << what;
    EXPECT_TRUE(utf8::isValid(m->body)) << what;
}

// Decodes every file below `root`; returns how many there were.
int decodeTree(const fs::path& root) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // A file longer than the raw limit is cut there, so the decoder then sees a message that
        // stops in mid-text.
        const std::string raw = readPrefix(entry.path(), kMaxRawMessageBytes);
        expectWithinLimits(decodeMIME(raw, Instant{}), entry.path().string());
    }
    return files;
}

TEST(Robustness, ThirdPartyCorpus) {
    const fs::path corpus = testing::thirdPartyCorpus();
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    // A corpus directory without a single file fails here; otherwise the test would pass without
    // having decoded anything.
    EXPECT_GT(decodeTree(corpus), 0);
}

TEST(Robustness, PythonEmailTestData) {
    const fs::path data = "/usr/lib/python3.11/test/test_email/data";
    if (!fs::is_directory(data)) GTEST_SKIP() << "libpython3.11-testsuite is not installed";
    EXPECT_GT(decodeTree(data), 0);
}

TEST(Robustness, HugeSingleLineCutToTheLimit) {
    std::string line = "Subject: long\nContent-Type: text/html\n\n";
    // resize() fills up with 'a' to 25 MiB, so the body is one line with no line feed in it.
    line.resize(25 * 1024 * 1024, 'a');
    const std::string_view cut = std::string_view(line).substr(0, kMaxRawMessageBytes);
    const auto m = decodeMIME(cut, Instant{});
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->partial);
    EXPECT_LE(m->body.size(), mime::kMaxTextBytes);
    // As plain text, and as one endless header line.
    std::string header = "Subject: ";
    header.resize(kMaxRawMessageBytes, 'b');
    // "Subject: " takes 9 bytes, so the subject must hold all the rest: a header line has no
    // shorter limit of its own.
    EXPECT_EQ(decodeMIME(header, Instant{})->subject.size(), kMaxRawMessageBytes - 9);
}

TEST(Robustness, AMillionPartsCutToTheLimit) {
    std::string m = "Subject: parts\nContent-Type: multipart/mixed; boundary=p\n\n";
    // Each round adds 7 bytes, so 12 MiB come to about 1.8 million parts before the cut.
    while (m.size() < 12 * 1024 * 1024)
        m += "--p\n\nx\n";
    m.resize(kMaxRawMessageBytes);
    const auto msg = decodeMIME(m, Instant{});
    ASSERT_TRUE(msg);
    EXPECT_LE(msg->body.size(), mime::kMaxTextBytes);
    // Nested alternatives that each hold a multipart: the budget ends it.
    std::string nested = "Subject: n\nContent-Type: multipart/alternative; boundary=a\n\n";
    // One round adds 53 bytes, so stopping 100 below the limit keeps the message under it without
    // a cut. Each level reuses the boundary "a", and none is closed.
    while (nested.size() < kMaxRawMessageBytes - 100)
        nested += "--a\nContent-Type: multipart/alternative; boundary=a\n\n";
    EXPECT_TRUE(decodeMIME(nested, Instant{}));
}

TEST(Robustness, BoundaryThatNeverEnds) {
    std::string m =
        "Subject: b\nContent-Type: multipart/mixed; boundary=\"" + std::string(200, 'z') + "\"\n\n";
    // These lines start like the declared boundary but have 150 of its 200 letters, so each has to
    // be compared and none is a delimiter.
    while (m.size() < kMaxRawMessageBytes)
        m += "--" + std::string(150, 'z') + "\n";
    m.resize(kMaxRawMessageBytes);
    const auto msg = decodeMIME(m, Instant{});
    ASSERT_TRUE(msg);
    // Without a delimiter no part begins, and text ahead of the first part doesn't count as body.
    EXPECT_EQ(msg->body, "");
}

TEST(Robustness, DeeplyNestedHtml) {
    std::string m = "Subject: h\nContent-Type: text/html\n\n";
    // A round adds 11 bytes and "deep" 4 more, so the message stays below the limit and its
    // innermost text is kept. No tag is closed.
    while (m.size() < kMaxRawMessageBytes - 20)
        m += "<div><b><i>";
    m += "deep";
    const auto msg = decodeMIME(m, Instant{});
    ASSERT_TRUE(msg);
    // One line feed per div, then the innermost text.
    EXPECT_TRUE(msg->body.ends_with("\ndeep "));
    // "deep " has 5 bytes, so this proves that the body holds nothing but line feeds before it.
    EXPECT_EQ(msg->body.find_first_not_of('\n'), msg->body.size() - 5);
    EXPECT_GT(msg->body.size(), 10000u);
}

TEST(Robustness, InvalidUtf8Everywhere) {
    std::string junk;
    // 37 and 128 share no factor, so the bytes run through all 128 values from 0x80 to 0xFF before
    // they repeat: 0x80, 0xA5, 0xCA and so on.
    for (int i = 0; i < 4000; ++i)
        junk += static_cast<char>(0x80 + (i * 37) % 0x80);
    for (const char* charset :
         {"", "; charset=utf-8", "; charset=x-none", "; charset=shift_jis", "; charset=utf-16"}) {
        for (const char* type : {"text/plain", "text/html"}) {
            // The raw bytes stand in both headers as well as in the body, but only the body is
            // checked for valid UTF-8.
            const std::string m = "Subject: " + junk + "\nFrom: =?utf-8?b?" + "/////w==" + "?= " + junk +
                                  "\nContent-Type: " + type + charset + "\n\n" + junk + "<p>" + junk;
            const auto msg = decodeMIME(m, Instant{});
            ASSERT_TRUE(msg);
            EXPECT_TRUE(utf8::isValid(msg->body)) << type << charset;
        }
    }
}

TEST(Robustness, EveryCutOfAMessageDecodes) {
    const std::string m =
        "From: =?utf-8?q?A?= <a@b>\r\nSubject: =?iso-8859-1?b?R3L8/w==?=\r\n"
        "Content-Type: multipart/alternative; boundary=\"x\"\r\n\r\n--x\r\n"
        "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "PHA+SGFsbG8gJmF1bWw7PC9wPg==\r\n--x\r\nContent-Type: text/plain; charset=latin1\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe=\r\n!\r\n--x--\r\n";
    // The range includes both the empty input and the whole message, so cuts also fall inside
    // encoded words, CRLF pairs, delimiters and base64 groups. The cut position labels a failure.
    for (std::size_t cut = 0; cut <= m.size(); ++cut)
        expectWithinLimits(decodeMIME(std::string_view(m).substr(0, cut), Instant{}), std::to_string(cut));
}

} // namespace
} // namespace qh
