// decodeMIME and the part decoder on whole messages: fixtures for the cases
// that matter, and each limit at its boundary and one past it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base/utf8.hpp"
#include "core/mime/decode.hpp"
#include "core/mime/internal/mime_body.hpp"
#include "core/mime/limits.hpp"

namespace qh {
namespace {

std::string fixture(const std::string& name) {
    // Binary mode keeps the line ends and raw 8-bit bytes of the fixture as they are on every
    // platform.
    std::ifstream in(std::string(QH_SOURCE_DIR) + "/tests/mime/fixtures/decode/" + name, std::ios::binary);
    // A missing file is reported but does not stop the test; the text is then empty.
    EXPECT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Message decodeFixture(const std::string& name) {
    // The default Instant means that no time of receipt is known, so the date of these messages
    // comes from the header alone.
    const auto m = decodeMIME(fixture(name), Instant{});
    EXPECT_TRUE(m.has_value()) << name;
    // If there is no message the test goes on with an empty one, so its field checks fail instead
    // of reading a value that is not there.
    return m.value_or(Message{});
}

TEST(DecodeMIME, AlternativePrefersPlainTextWhereverItStands) {
    const Message m = decodeFixture("alternative_html_first.eml");
    EXPECT_EQ(m.body, "Bitte bis Freitag antworten.");
    EXPECT_EQ(m.subject, "Termin");
    EXPECT_EQ(m.sender, "Anna Beispiel <anna@example.org>");
    EXPECT_EQ(m.messageId, "alt-1@example.org");
    // The zone offset of the header is kept; the time is not converted to UTC.
    EXPECT_EQ(m.sentDate, "2024-05-14T09:30:00+02:00");
    EXPECT_EQ(m.date, m.sentDate); // no time of receipt: the header date
    EXPECT_FALSE(m.partial);
}

TEST(DecodeMIME, AlternativeWithOnlyHtmlUsesTheReducedHtml) {
    // The blank plain-text alternative is ignored.
    EXPECT_EQ(decodeFixture("alternative_html_only.eml").body, "\nGr\xC3\xBC\xC3\x9F"
                                                               "e & Dank \xE2\x82\xAC \n");
}

TEST(DecodeMIME, AttachmentOnlyKeepsSubjectAndSender) {
    // An attachment adds nothing to the body, yet the header fields are enough to make a message.
    const Message m = decodeFixture("attachment_only.eml");
    EXPECT_EQ(m.body, "");
    EXPECT_EQ(m.subject, "Scan");
    EXPECT_EQ(m.sender, "scanner@example.org");
    // Without subject and sender there is no message at all.
    const std::string bare = "Content-Type: application/pdf\n\nJVBERi0=\n";
    EXPECT_FALSE(decodeMIME(bare, Instant{}).has_value());
}

TEST(DecodeMIME, Latin1LabelDecodesAsWindows1252) {
    const Message m = decodeFixture("latin1_windows1252.eml");
    // In ISO-8859-1 proper the bytes 0x80 to 0x9F are control codes; the dash, the euro sign and
    // the quotation marks appear because the label is read as windows-1252. The literal is split
    // where a letter after a \x escape would be taken as another hex digit.
    EXPECT_EQ(m.body, "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
                      "e \xE2\x80\x93 \xE2\x82\xAC 10 \xE2\x80\x9E"
                      "Angebot\xE2\x80\x9C\n");
    EXPECT_EQ(m.sender, "J\xC3\xB6rg M\xC3\xBCller <j@example.de>");
    EXPECT_EQ(m.subject, "Rechnung \xE2\x80\x93 f\xC3\xA4llig");
}

TEST(DecodeMIME, Iso2022JpBodyAndHeaders) {
    const Message m = decodeFixture("iso2022jp.eml");
    EXPECT_EQ(m.subject, "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");
    EXPECT_EQ(m.sender, "\xE5\xB1\xB1\xE7\x94\xB0 <yamada@example.jp>");
    EXPECT_EQ(
        m.body,
        "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE3\x80\x81\xE4\xB8\x96\xE7\x95\x8C\n");
}

TEST(DecodeMIME, EncodedWordsInSubjectAndSender) {
    // Here a time of receipt is given: 1700000000 is 22:13:20 UTC on 14 November 2023. It becomes
    // the date, while the header's own date, with its offset, stays in sentDate.
    const Message m = decodeMIME(fixture("encoded_words.eml"), Instant::fromUnix(1700000000)).value();
    EXPECT_EQ(m.subject, "Gr\xC3\xBC\xC3\x9F"
                         "e aus K\xC3\xB6ln und M\xC3\xBCnchen");
    EXPECT_EQ(m.sender, "Fran\xC3\xA7ois <f@example.fr>");
    EXPECT_EQ(m.messageId, "id-42@example.fr");
    EXPECT_EQ(m.date, "2023-11-14T22:13:20Z");
    EXPECT_EQ(m.sentDate, "2025-01-02T23:15:00-05:00");
    EXPECT_EQ(m.body, "Hallo\n");
}

TEST(DecodeMIME, AWordThatFailsLeavesTheWholeHeaderRaw) {
    // The first word of the subject is sound and the second has invalid base64. Decoding one and
    // leaving the other would mix two forms, so the value stays as it came. The unknown charset in
    // From has the same effect, and the address stays readable.
    const auto m = decodeMIME("Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= =?utf-8?b?!!?=\n"
                              "From: =?x-unknown?q?Anna?= <a@example.org>\n\nb",
                              Instant{});
    EXPECT_EQ(m->subject, "=?utf-8?q?Gr=C3=BC=C3=9Fe?= =?utf-8?b?!!?=");
    EXPECT_EQ(m->sender, "=?x-unknown?q?Anna?= <a@example.org>");
}

TEST(DecodeMIME, HtmlDropsScriptStyleAndDecodesEntities) {
    const std::string body = decodeFixture("html_script_style.eml").body;
    // The soft hyphen, U+00AD, is text and stays. Line breaks of the HTML come out as line feeds,
    // and the space before them is kept.
    EXPECT_EQ(body, "\nNeu\xC2\xADigkeiten \xE2\x80\x93 \"Herbst\" \n\nZeile 2 \nZeile 3 \n");
    EXPECT_EQ(body.find("display"), std::string::npos);
    EXPECT_EQ(body.find("not text"), std::string::npos);
}

TEST(DecodeMIME, BrokenTransferEncodingsKeepTheTextBeforeTheError) {
    // An error in the encoding is not an error of the message: decoding ends there, and what came
    // before becomes the body.
    EXPECT_EQ(decodeFixture("broken_base64.eml").body, "Hallo Welt, dies ist ein Test.");
    EXPECT_EQ(decodeFixture("broken_qp.eml").body, "Sch\xC3\xB6n soweit, dann ");
}

TEST(DecodeMIME, MixedJoinsTextsWithLineFeeds) {
    EXPECT_EQ(decodeFixture("mixed_two_texts.eml").body, "Erster Teil\nZweiter Teil ohne Kopf\n\nDritter \n");
}

TEST(DecodeMIME, UnknownCharsetAndUnknownTransferEncodingKeepTheBytes) {
    // An unknown transfer encoding is read as if there were none, and an unknown charset leaves
    // the bytes unconverted, so the text stays legible where it is ASCII.
    const auto m = decodeMIME("Subject: x\nContent-Type: text/plain; charset=x-klingon\n"
                              "Content-Transfer-Encoding: x-uuencode\n\nqapla\xFF'\n",
                              Instant{});
    EXPECT_EQ(m->body, "qapla'\n"); // the invalid byte goes with the final clip
    // In a header an unknown charset means the encoded word is not decoded. The subject alone
    // makes this a message, as the body is empty.
    const auto u = decodeMIME("Subject: =?x-klingon?q?qapla?=\n\n", Instant{});
    EXPECT_EQ(u->subject, "=?x-klingon?q?qapla?=");
}

TEST(DecodeMIME, MissingOrBrokenContentTypeMeansPlainText) {
    // No header at all, a type without a subtype, and one with an empty type: all three fall back
    // to plain text.
    for (const char* ct : {"", "Content-Type: text\n", "Content-Type: ;;\n"}) {
        const auto m = decodeMIME(std::string("Subject: s\n") + ct + "\nplain body", Instant{});
        EXPECT_EQ(m->body, "plain body") << ct;
    }
    // A well-formed type that is neither text nor multipart gets no such fallback: the enclosed
    // message is not opened and adds nothing to the body.
    const auto other =
        decodeMIME("Subject: s\nContent-Type: message/rfc822\n\nSubject: inner\n\nx", Instant{});
    EXPECT_EQ(other->body, "");
}

TEST(DecodeMIME, VerificationMarkerWithValueOneIsNoMessage) {
    const std::string rest = "Subject: Code\nFrom: me@gmx.de\n\n123456\n";
    // The header name matches in any case and the value is trimmed before it is compared. It has
    // to be exactly "1": "0" and "11" leave an ordinary message.
    EXPECT_FALSE(decodeMIME("X-Quellhafen-Verification: 1\n" + rest, Instant{}));
    EXPECT_FALSE(decodeMIME("x-quellhafen-verification:   1  \n" + rest, Instant{}));
    EXPECT_TRUE(decodeMIME("X-Quellhafen-Verification: 0\n" + rest, Instant{}));
    EXPECT_TRUE(decodeMIME("X-Quellhafen-Verification: 11\n" + rest, Instant{}));
}

TEST(DecodeMIME, MalformedHeaderBlockIsNoMessage) {
    // One bad line spoils the whole block, even though the subject before it was readable.
    EXPECT_FALSE(decodeMIME("Subject: ok\nthis line has no colon\n\nbody", Instant{}));
    EXPECT_FALSE(decodeMIME("", Instant{}));
    // An mbox envelope line at the top is tolerated.
    const auto m =
        decodeMIME("From someone@example.org Mon Jan  1 00:00:00 2024\nSubject: s\n\nb", Instant{});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject, "s");
    // A header block without body still yields a message; without header the
    // body alone does.
    EXPECT_EQ(decodeMIME("Subject: only header", Instant{})->subject, "only header");
    // The leading empty line ends a header block with no fields in it, which is valid; the rest is
    // the body.
    EXPECT_EQ(decodeMIME("\nno header at all", Instant{})->body, "no header at all");
}

TEST(DecodeMIME, UnreadableDateLeavesDatesEmpty) {
    // A 12-hour clock and a missing zone are no RFC 5322 dates: the time of
    // receipt applies.
    for (const std::string date :
         {"yesterday", "Wed 29 May 2019 06:09:22 PM EDT", "Wed, 29 May 2019 06:09:22"}) {
        const std::string raw = "Subject: s\nDate: " + date + "\n\nb";
        const auto m = decodeMIME(raw, Instant{});
        EXPECT_EQ(m->date, "") << date;
        EXPECT_EQ(m->sentDate, "") << date;
        // Unix time 0 is a real time of receipt and differs from the default Instant, which left
        // the date empty above. sentDate stays empty either way, since it comes from the header
        // alone.
        const auto r = decodeMIME(raw, Instant::fromUnix(0));
        EXPECT_EQ(r->date, "1970-01-01T00:00:00Z") << date;
        EXPECT_EQ(r->sentDate, "") << date;
    }
}

// --- limits, each at its boundary and one past it ---

std::string padTo(std::string message, std::size_t size) {
    // Fills up with "x" to the exact size; a message already longer would be cut.
    message.resize(size, 'x');
    return message;
}

TEST(DecodeLimits, ExactlyTheRawLimitMarksPartial) {
    const std::string head = "Subject: big\n\n";
    // A message that fills the limit exactly looks the same as a longer one cut there, so equality
    // already counts as partial.
    EXPECT_TRUE(decodeMIME(padTo(head, kMaxRawMessageBytes), Instant{})->partial);
    EXPECT_FALSE(decodeMIME(padTo(head, kMaxRawMessageBytes - 1), Instant{})->partial);
}

std::string mixedWithParts(int count) {
    std::string m = "Subject: parts\nContent-Type: multipart/mixed; boundary=p\n\n";
    // Each part has an empty header and is therefore plain text. The line feed before the next
    // delimiter belongs to the delimiter, so a part's text is "t1" without a line end.
    for (int i = 1; i <= count; ++i)
        m += "--p\n\nt" + std::to_string(i) + "\n";
    return m + "--p--\n";
}

TEST(DecodeLimits, PartBudgetCountsTheMessageBody) {
    // The message body takes one unit of 120, leaving 119 parts.
    const std::string all = decodeMIME(mixedWithParts(119), Instant{})->body;
    EXPECT_TRUE(all.ends_with("\nt119")) << all.substr(all.size() - 20);
    // The part too many is dropped without an error, and the text of the 119 before it stays.
    const std::string cut = decodeMIME(mixedWithParts(120), Instant{})->body;
    EXPECT_TRUE(cut.ends_with("\nt119"));
    EXPECT_EQ(cut.find("t120"), std::string::npos);
}

TEST(DecodeLimits, PartBudgetIsSharedAcrossNesting) {
    mime::PartBudget budget;
    // One unit is left: the first call uses it up and reads the text, the second finds none and
    // returns nothing. The second call is still counted, which takes the value from 0 to -1, so it
    // has to be a signed number.
    budget.remaining = 1;
    const auto parsed = mime::parseHeaderBlock("Content-Type: text/plain\n\nx");
    EXPECT_EQ(mime::mimeBody(parsed->header, parsed->body, 0, budget), "x");
    EXPECT_EQ(mime::mimeBody(parsed->header, parsed->body, 0, budget), "");
    EXPECT_EQ(budget.remaining, -1);
}

std::string nested(int levels) {
    // Level k (k = 0 the message body) is a multipart holding "text k" and,
    // below, level k + 1.
    std::string inner = "Content-Type: text/plain\n\ntext " + std::to_string(levels) + "\n";
    // Built from the inside out: each pass wraps what exists so far as the second part of a new
    // multipart. Each level has its own boundary, so an inner delimiter cannot end an outer part.
    for (int k = levels - 1; k >= 0; --k) {
        const std::string b = "b" + std::to_string(k);
        inner = "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n\ntext " +
                std::to_string(k) + "\n--" + b + "\n" + inner + "--" + b + "--\n";
    }
    // The subject joins the outermost Content-Type in one header block, which makes the result a
    // complete message.
    return "Subject: deep\n" + inner;
}

TEST(DecodeLimits, NothingBelowDepthEight) {
    // Text k is a part of the multipart at level k and so lies one deeper: text 0 at depth 1, text
    // 7 at depth 8.
    const std::string body = decodeMIME(nested(10), Instant{})->body;
    EXPECT_NE(body.find("text 7"), std::string::npos); // a part of the level-7 multipart: depth 8
    EXPECT_EQ(body.find("text 8"), std::string::npos); // depth 9
    EXPECT_EQ(body.find("text 9"), std::string::npos);
    const std::string eight = decodeMIME(nested(7), Instant{})->body;
    EXPECT_NE(eight.find("text 7"), std::string::npos); // the leaf at depth 8
}

TEST(DecodeLimits, BoundaryOfTwoHundredBytes) {
    // At the limit the part is found; one byte more and the multipart is not split, which leaves
    // the body empty rather than showing raw parts.
    for (const std::size_t len : {mime::kMaxBoundaryBytes, mime::kMaxBoundaryBytes + 1}) {
        const std::string b(len, 'q');
        const std::string m = "Subject: b\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\n\n--" + b +
                              "\n\ninside\n--" + b + "--\n";
        EXPECT_EQ(decodeMIME(m, Instant{})->body, len <= mime::kMaxBoundaryBytes ? "inside" : "") << len;
    }
    // Without a boundary parameter the bare "--" line must not pass for a delimiter, so there is
    // no text here either.
    EXPECT_EQ(decodeMIME("Subject: b\nContent-Type: multipart/mixed\n\n--\n\nx\n", Instant{})->body, "");
}

TEST(DecodeLimits, DecodedBytesPerPartAndTextPerMessage) {
    // A long base64 part yields at most 20,000 bytes, whole characters only.
    std::string b64;
    // Each group 4oKs is one euro sign of three bytes, so the lines decode to far more than the
    // limit. 6666 signs make 19998 bytes, and the next would end at 20001.
    for (int i = 0; i < 1000; ++i)
        b64 += "4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs4oKs\n";
    const auto m = decodeMIME("Subject: e\nContent-Transfer-Encoding: base64\n\n" + b64, Instant{});
    EXPECT_EQ(m->body.size(), 19998u); // whole euro signs only
    EXPECT_TRUE(utf8::isValid(m->body));

    // Plain text at 20,000 bytes and one past.
    const std::string head = "Subject: t\n\n";
    EXPECT_EQ(decodeMIME(head + std::string(20000, 'a'), Instant{})->body.size(), 20000u);
    EXPECT_EQ(decodeMIME(head + std::string(20001, 'a'), Instant{})->body.size(), 20000u);

    // Mixed parts stop collecting once 20,000 bytes are there.
    std::string mixed = "Subject: m\nContent-Type: multipart/mixed; boundary=p\n\n";
    // Parts a and b with the line feed between them make 18001 bytes; c crosses 20000, so d and e
    // are not needed, and the final clip leaves exactly the limit.
    for (int i = 0; i < 5; ++i)
        mixed += "--p\n\n" + std::string(9000, static_cast<char>('a' + i)) + "\n";
    const std::string body = decodeMIME(mixed, Instant{})->body;
    EXPECT_EQ(body.size(), 20000u);
    EXPECT_EQ(body.find('d'), std::string::npos);
}

TEST(DecodeLimits, DecodedPartIsCutAt128KiBBeforeTheHtmlReduction) {
    // Latin-1 letters grow to two UTF-8 bytes each. An HTML text of 131,072
    // decoded bytes without tags is one token of the limit size, which stops
    // the reduction; one byte less is read; a longer one is cut to the limit.
    const std::string head = "Subject: h\nContent-Type: text/html; charset=latin1\n\n";
    // 131072 / 2 = 65536 letters, each two bytes long once decoded, meet the limit exactly.
    const std::size_t letters = mime::kMaxDecodedPartBytes / 2;
    EXPECT_EQ(decodeMIME(head + std::string(letters, '\xE4'), Instant{})->body, "");
    // 1 + 65535 * 2 = 131071 bytes, one below the limit. The body is then clipped to 20000: "a"
    // and 9999 letters make 19999, and another letter would not fit.
    EXPECT_EQ(decodeMIME(head + "a" + std::string(letters - 1, '\xE4'), Instant{})->body.size(), 19999u);
    EXPECT_EQ(decodeMIME(head + std::string(letters + 5000, '\xE4'), Instant{})->body, "");
    const std::string plain = "Subject: h\nContent-Type: text/plain; charset=latin1\n\n";
    // Plain text has no reduction that could stop, so the same letters come through and are merely
    // clipped: 10000 of them fill the 20000 bytes.
    EXPECT_EQ(decodeMIME(plain + std::string(letters + 5000, '\xE4'), Instant{})->body.size(), 20000u);
}

} // namespace
} // namespace qh
