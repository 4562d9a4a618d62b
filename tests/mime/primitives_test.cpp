// The grammar-level pieces of MIME decoding: header blocks, media types,
// encoded words, transfer encodings, mail dates and the multipart splitter.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/encoding.hpp"
#include "core/mime/internal/encoded_words.hpp"
#include "core/mime/internal/header_block.hpp"
#include "core/mime/internal/mail_date.hpp"
#include "core/mime/internal/media_type.hpp"
#include "core/mime/internal/multipart.hpp"
#include "core/mime/internal/transfer_encoding.hpp"

namespace qh::mime {
namespace {

// Feeds literal inputs to the MIME parsers and compares the exact result, so each table row fixes
// one accept, reject or output decision. Parsers that can fail return a value that tests as false
// on rejection, and the tests check it before reading fields from it in the table loops. The
// transfer decoders instead fill an output string and report success separately, which lets the
// tests check what survives an error. The multipart splitter is pulled part by part through a
// small helper until it runs dry. The tests share no state, so a row can be added to one table
// without touching the others.
TEST(HeaderBlock, ReadsFieldsUnfoldsAndFindsByNameIgnoringCase) {
    const std::string raw =
        "Subject: Hallo\r\n  Welt \r\nfrom : a@b.de\r\nX-Empty:\r\nSUBJECT: second\r\n\r\nBody\r\n";
    const auto parsed = parseHeaderBlock(raw);
    ASSERT_TRUE(parsed);
    // The folded Subject counts once and the second SUBJECT is kept as a field of its own:
    // Subject, from, X-Empty and SUBJECT make four.
    EXPECT_EQ(parsed->header.fields().size(), 4u);
    // Unfolding turns the line break and the two blanks after it into a single space, and the
    // blank at the end of the value is dropped.
    EXPECT_EQ(parsed->header.get("subject"), "Hallo Welt"); // the first of two wins
    // White space between the name and the colon is tolerated and is not part of the name.
    EXPECT_EQ(parsed->header.get("FROM"), "a@b.de");
    EXPECT_EQ(parsed->header.get("x-empty"), "");
    EXPECT_EQ(parsed->header.find("missing"), nullptr);
    EXPECT_EQ(parsed->body, "Body\r\n");
}

TEST(HeaderBlock, EndsAtBlankLineOrEndOfInput) {
    // One malformed line rejects the whole block, even after a good field as in the last row. For
    // rejected rows the field count and body are placeholders that are not compared. Bare LF and
    // CRLF both end a line, and a blank line right at the start means a header without fields.
    struct {
        std::string raw;
        bool ok;
        std::size_t fields;
        std::string body;
    } const kCases[] = {
        {"", true, 0, ""},
        {"\nbody", true, 0, "body"},
        {"A: 1\nB: 2", true, 2, ""},           // cut inside the header block
        {"A: 1\n\n\nbody", true, 1, "\nbody"}, // only the first blank line separates
        {"A: 1\r\n\r\n", true, 1, ""},
        {"no colon here\n\nbody", false, 0, ""},
        {" leading: continuation\n\n", false, 0, ""},
        {": empty name\n\n", false, 0, ""},
        {"Bad\x01Name: x\n\n", false, 0, ""},
        {"A: 1\nbroken line\n\n", false, 0, ""},
    };
    for (const auto& c : kCases) {
        const auto parsed = parseHeaderBlock(c.raw);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.raw;
        // The ASSERT above has already matched the outcome with the row, so arriving here without
        // a value means that rejection was expected.
        if (!parsed) continue;
        EXPECT_EQ(parsed->header.fields().size(), c.fields) << c.raw;
        EXPECT_EQ(parsed->body, c.body) << c.raw;
    }
}

TEST(MediaType, ParsesTypeAndParameters) {
    // The type is lower-cased while parameter values keep their case. Blanks around semicolons are
    // ignored and a trailing semicolon is allowed.
    const auto t =
        parseMediaType(" Text/HTML ; Charset=\"ISO-8859-1\" ;format=flowed; name=\"a \\\"b\\\"\";");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->type, "text/html");
    EXPECT_EQ(t->parameter("charset"), "ISO-8859-1");
    EXPECT_EQ(t->parameter("format"), "flowed");
    // On the wire the value is "a \"b\"" in quotes; the outer quotes go away and each backslash
    // pair yields the bare quote.
    EXPECT_EQ(t->parameter("name"), "a \"b\"");
    EXPECT_EQ(t->parameter("missing"), "");

    // Both sides of the slash need a non-empty token, so an inner blank or quotes around the whole
    // type are refused.
    for (const char* bad : {"", "text", "text/", "/plain", "te xt/plain", "\"text/plain\""})
        EXPECT_FALSE(parseMediaType(bad)) << bad;
}

TEST(MediaType, KeepsParametersBeforeABrokenOne) {
    // The boundary contains "=" without being quoted and is still read in full. The broken "==="
    // ends parsing, which loses x=y behind it but neither the type nor the earlier parameters.
    const auto t = parseMediaType("multipart/mixed; boundary=----=_Part_1; charset=utf-8; ===; x=y");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->parameter("boundary"), "----=_Part_1");
    EXPECT_EQ(t->parameter("charset"), "utf-8");
    EXPECT_EQ(t->parameter("x"), "");
    const auto dup = parseMediaType("text/plain; charset=a; CHARSET=b");
    // Parameter names match regardless of case, and the first of two duplicates wins.
    EXPECT_EQ(dup->parameter("charset"), "a");
    const auto open = parseMediaType("text/plain; name=\"unterminated");
    // Without a closing quote the value runs to the end of the input.
    EXPECT_EQ(open->parameter("name"), "unterminated");
}

TEST(MediaType, DecodesRfc2231ValuesAndContinuations) {
    // Numbered sections are joined by number, not by position: *1, *0, *2 gives "This is" + "
    // another" + " part". A star after the number marks a percent-encoded section, and such
    // sections may be mixed with quoted ones. The extended form beats a plain title even when the
    // plain one comes first. With an unknown charset the percent escapes are still decoded, so
    // raw%41 becomes rawA. Expected strings are split before "e" because a C++ \x escape takes in
    // every hex digit that follows it.
    struct {
        const char* value;
        const char* name;
    } const kCases[] = {
        {"application/x-stuff; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A", "This is ***fun***"},
        {"application/x-stuff; title*1=\" another\"; title*0=\"This is\"; title*2=\" part\"",
         "This is another part"},
        {"application/x-stuff; title*0*=us-ascii'en'This%20is%20even%20more%20; "
         "title*1*=%2A%2A%2Afun%2A%2A%2A%20; "
         "title*2=\"isn't it!\"",
         "This is even more ***fun*** isn't it!"},
        {"text/plain; title*=iso-8859-1''Gr%FC%DFe", "Gr\xC3\xBC\xC3\x9F"
                                                     "e"},
        {"text/plain; title*=utf-8''%E2%82%AC", "\xE2\x82\xAC"},
        {"text/plain; title=plain; title*=utf-8''extended", "extended"},
        {"text/plain; title*0=a; title*2=c", "a"}, // a gap ends the value
        {"text/plain; title*=x-unknown''raw%41", "rawA"},
    };
    for (const auto& c : kCases) {
        const auto t = parseMediaType(c.value);
        ASSERT_TRUE(t) << c.value;
        EXPECT_EQ(t->parameter("title"), c.name) << c.value;
    }
}

TEST(EncodedWords, DecodesWordsAndDropsSpaceBetweenThem) {
    // In Q encoding "_" stands for a space. White space disappears only between two complete
    // words: "a" and "b" join, but the space before "c" stays, as does the one before an
    // unfinished "=?utf-8?q". Text such as "=?a?bc?=" does not have the shape of an encoded word,
    // so it passes as plain text and the word after it is still decoded.
    struct {
        const char* in;
        const char* out;
    } const kCases[] = {
        {"plain text", "plain text"},
        {"=?UTF-8?B?R3LDvMOfZQ==?=", "Gr\xC3\xBC\xC3\x9F"
                                     "e"},
        {"=?utf-8?q?Gr=C3=BC=C3=9Fe_aus_Berlin?=", "Gr\xC3\xBC\xC3\x9F"
                                                   "e aus Berlin"},
        {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},
        {"=?ISO-8859-1?Q?a?=\t \t=?ISO-8859-1?Q?b?= c", "ab c"},
        {"x =?ISO-8859-1?Q?=E9?= y", "x \xC3\xA9 y"},
        {"=?iso-8859-1?q?=80?=", "\xC2\x80"}, // ISO-8859-1 proper, not windows-1252
        {"=?latin1?q?=80?=", "\xE2\x82\xAC"}, // but the label latin1 is windows-1252
        {"=?us-ascii?q?a=FFb?=", "a\xEF\xBF\xBD"
                                 "b"}, // bytes above 127 become U+FFFD
        {"=?koi8-r?b?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"=?iso-2022-jp?B?GyRCJDMkcyRLJEEkTxsoQg==?=",
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
        {"=?utf-8*de?q?a?=", "a"}, // RFC 2231 language suffix
        {"=?utf-8?q?unterminated =?utf-8?q?", "=?utf-8?q?unterminated =?utf-8?q?"}, // no words at all
        {"=?utf-8?q?a?= =?utf-8?q", "a =?utf-8?q"},
        {"a=?b", "a=?b"},
        {"=?a?bc?= =?utf-8?q?ok?=", "=?a?bc?= ok"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(decodeHeaderText(c.in), c.out) << c.in;
}

// Decoding is all or nothing. A piece that has the shape of an encoded word but cannot be decoded
// makes decodeEncodedWords return no value, although its neighbour "ok" is fine on its own. This
// differs from bytes that are invalid within a known charset, which are replaced by U+FFFD without
// failing.
TEST(EncodedWords, AnyWordThatFailsLeavesTheWholeRawText) {
    for (const char* raw : {
             "Hi =?x-klingon?q?qapla?= =?utf-8?q?ok?=", // unknown charset
             "=?utf-8?q?ok?= =??q?abc?=",               // empty charset
             "=?utf-8?q?ok?= =?*de?q?abc?=",
             "=?utf-8?b?b2s=?= =?utf-8?b?!!!?= stays", // not base64
             "=?utf-8?b?b2s=?= =?utf-8?b?b2s=b2s=?=",  // data after the padding
             "=?utf-8?q?ok?= =?utf-8?q?a=Z?=",         // "=" without two hex digits
             "=?utf-8?q?ok?= =?utf-8?q?a=4?=",
             "=?utf-8?q?ok?= =?utf-8?x?abc?=", // no such encoding
         }) {
        EXPECT_FALSE(decodeEncodedWords(raw)) << raw;
        // The fallback is the complete input, including the words that could have been decoded.
        EXPECT_EQ(decodeHeaderText(raw), raw);
    }
}

// Growth with the number of words is measured in bench_mime.
TEST(EncodedWords, ManyUnclosedWordsAreKeptRaw) {
    // The 200 openers share a single "?=" at the very end, so a search for the end that starts at
    // each opener has up to 1400 characters to cross.
    std::string raw;
    for (int i = 0; i < 200; ++i)
        raw += "=?x?b?!";
    raw += "?=";
    EXPECT_EQ(decodeHeaderText(raw), raw); // every word is malformed
}

TEST(QuotedPrintable, DecodesAndKeepsWhatCameBeforeAnError) {
    // Hex digits may be in either case. A "=" at the end of a line or of the input is a soft break
    // and vanishes together with any blanks after it, while blanks before a real line break are
    // dropped. In "ok then =ZZ more" decoding stops at the bad escape, and "ok then " stays in the
    // output with its last blank.
    struct {
        const char* in;
        const char* out;
        bool ok;
    } const kCases[] = {
        {"Gr=C3=BC=c3=9Fe",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         true},
        {"soft=\r\nbreak", "softbreak", true},
        {"soft= \t\nbreak=", "softbreak", true},
        {"trailing   \r\nnext\t\n", "trailing\r\nnext\n", true},
        {"a=3D=\r\n", "a=", true},
        {"ok then =ZZ more", "ok then ", false},
        {"cut =4", "cut ", false},
    };
    for (const auto& c : kCases) {
        std::string out;
        EXPECT_EQ(decodeQuotedPrintable(c.in, out), c.ok) << c.in;
        // Compared for failing rows too, because the text decoded before the error is part of the
        // contract.
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(TransferEncodings, ADecodedPrefixIsAPrefixOfTheWhole) {
    std::string bin;
    for (int i = 0; i < 600; ++i)
        bin += static_cast<char>(i * 31 & 0xFF);
    std::string b64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7\r\n"
                      "PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3\r\n";
    std::string qp = "Gr=C3=BC=C3=9Fe aus dem sch=C3=B6nen=\r\n Berlin, mit   \r\nLeerzeichen=3D ja\r\n";
    for (const std::string* in : {&b64, &qp}) {
        std::string whole;
        const bool isB64 = in == &b64;
        // The results are ignored here and below, since a cut inside an escape such as "=C3"
        // counts as an error; only the bytes produced matter.
        isB64 ? base64Decode(*in, whole) : decodeQuotedPrintable(*in, whole);
        // The range includes 0 and the full size, so the empty and the complete input are tried as
        // well.
        for (std::size_t cut = 0; cut <= in->size(); ++cut) {
            std::string part;
            isB64 ? base64Decode(in->substr(0, cut), part) : decodeQuotedPrintable(in->substr(0, cut), part);
            // Trailing blanks of an unfinished line may still be dropped later.
            const std::string_view p = part;
            std::string_view trimmed = p;
            // Cutting inside the blanks after "mit" can leave "mit  " in the part, whereas the
            // whole text has "mit" directly before the line break. For base64 a final 0x20 or 0x09
            // byte merely shortens the comparison.
            while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
                trimmed.remove_suffix(1);
            EXPECT_EQ(whole.substr(0, trimmed.size()), trimmed) << cut;
        }
    }
}

TEST(MailDate, ParsesRfc5322AndObsoleteForms) {
    // Two-digit years below 50 fall in 2000 and later, the others in the 1900s: 49 is 2049, 50 is
    // 1950. Three digits are added to 1900, so 102 is 2002. The weekday is not checked against the
    // date: 1 May 1999 was a Saturday, yet "Wed" passes. Comments may nest, contain escaped
    // parentheses and stand between tokens. Missing seconds count as zero, and second 60 carries
    // over into the next minute, here into a new year.
    struct {
        const char* in;
        const char* out;
    } const kCases[] = {
        {"Wed, 01 May 2024 14:00:00 +0200", "2024-05-01T14:00:00+02:00"},
        {"1 May 2024 14:00 -0000", "2024-05-01T14:00:00Z"},
        {"Wed,1 May 2024 14:00:59 +0000 (UTC)", "2024-05-01T14:00:59Z"},
        {"wed, 1 may 2024 14:00:00 -0530", "2024-05-01T14:00:00-05:30"},
        {"Tue, 14 May 2024 09:30:00 +0200\r\n (CEST)", "2024-05-14T09:30:00+02:00"},
        {" (comment) Wed (x(y)) , 1 (c) May 99 23:59:59 EST", "1999-05-01T23:59:59-05:00"},
        {"Mon , 1 Jan 2024 10 : 00 : 00 (a) (b\\)) +0100 (c)", "2024-01-01T10:00:00+01:00"},
        {"1May2024 10:00 GMT", "2024-05-01T10:00:00Z"},
        {"Thu, 29 Feb 24 08:00:00 ut", "2024-02-29T08:00:00Z"},
        {"Sat, 1 Jan 49 08:00:00 EDT", "2049-01-01T08:00:00-04:00"},
        {"Sun, 1 Jan 50 08:00:00 CDT", "1950-01-01T08:00:00-05:00"},
        {"Fri, 2 Aug 102 10:00:00 PDT", "2002-08-02T10:00:00-07:00"},
        {"2 Aug 2002 10:00 CST", "2002-08-02T10:00:00-06:00"},
        {"2 Aug 2002 10:00 MST", "2002-08-02T10:00:00-07:00"},
        {"2 Aug 2002 10:00 MDT", "2002-08-02T10:00:00-06:00"},
        {"2 Aug 2002 10:00 PST", "2002-08-02T10:00:00-08:00"},
        {"Mon, 1 Jan 2024 10:00:00 Z", "2024-01-01T10:00:00Z"}, // military letters mean -0000
        {"Mon, 1 Jan 2024 10:00:00 a", "2024-01-01T10:00:00Z"},
        {"Mon, 1 Jan 2024 10:00:00EST", "2024-01-01T10:00:00-05:00"},
        {"Sun, 31 Dec 2023 23:59:60 +0000", "2024-01-01T00:00:00Z"}, // leap second
        {"1 Jan 1900 00:00 +0000", "1900-01-01T00:00:00Z"},
        {"31 Dec 9999 23:59 +0000", "9999-12-31T23:59:00Z"},
    };
    for (const auto& c : kCases) {
        const auto d = parseMailDate(c.in);
        ASSERT_TRUE(d) << c.in;
        EXPECT_EQ(formatMailDate(*d), c.out) << c.in;
    }
    const auto d = parseMailDate("Wed, 01 May 2024 14:00:00 +0200");
    // 14:00 at +02:00 is 12:00 UTC: 19844 days of 86400 seconds since 1970 plus 43200.
    EXPECT_EQ(d->instant.unixSeconds, 1714564800);
}

TEST(MailDate, RejectsWhatIsNoMailDate) {
    // Hours, minutes and seconds need exactly two digits, and offset minutes stop at 59. Years
    // written with four or more digits must lie between 1900 and 9999; the twenty-digit one
    // exceeds 64 bits and has to be refused rather than wrap around. UTC is no zone name here,
    // though it may appear in a comment after the offset.
    for (const char* bad : {
             "",
             "2024-05-01T14:00:00Z",
             "Wed 29 May 2019 06:09:22 PM EDT",  // no comma after the day
             "Wed, 29 May 2019 06:09:22 PM EDT", // 12-hour clock
             "Mon, 1 Jan 2024 10:00:00",         // no zone
             "Mon, 1 Jan 2024 10:00:00 CEST",    // not a zone of RFC 5322
             "Mon, 1 Jan 2024 10:00:00 UTC",
             "Mon, 1 Jan 2024 10:00:00 J",
             "Mon, 1 Jan 2024 10:00:00 +0000 EST", // text after the zone
             "Mon, 1 Jan 2024 10:00:00 -0000 x",
             "Mon, 1 Jan 2024 10:00:00+0000", // an offset follows white space
             "Wed, 1 May 2024 10:00:00 +0000 (unclosed comment",
             "Wednesday, 1 May 2024 14:00:00 -0530",
             "Wed, 1 January 2024 14:00:00 -0530",
             "Xyz, 1 May 2024 10:00:00 +0000",
             "Wed, 30 Feb 2024 10:00:00 +0000",
             "Wed, 1 Foo 2024 10:00:00 +0000",
             "Wed, 1 May 2024 24:00:00 +0000",
             "Wed, 1 May 2024 10:60:00 +0000",
             "Wed, 1 May 2024 9:00:00 +0000",
             "Wed, 1 May 2024 10:00:0 +0000",
             "Wed, 1 May 2024 10:00:00 +02",
             "Wed, 1 May 2024 10:00:00 +0260",
             "Wed, 1 May 99999999999999999999 10:00 +0000",
             "Wed, 1 May 1899 10:00 +0000",
             "Wed, 1 May 10000 10:00 +0000",
             "Wed, 1 May 2024",
             "Wed, 123 May 2024 10:00:00 +0000",
             "Wed, 1 May 5 10:00:00 +0000",
         })
        EXPECT_FALSE(parseMailDate(bad)) << bad;
}

// Drains the splitter, whose next() yields an empty result once no part is left, and copies the
// parts into strings so they compare directly with the expected vector.
std::vector<std::string> splitAll(std::string_view content, std::string_view boundary) {
    MultipartSplitter splitter(content, boundary);
    std::vector<std::string> parts;
    while (auto p = splitter.next())
        parts.emplace_back(*p);
    return parts;
}

TEST(MultipartSplitter, SplitsAtDelimiterLines) {
    using V = std::vector<std::string>;
    // The line break before a delimiter belongs to the delimiter, so "one\r\n--b" gives "one". A
    // part begins right after the delimiter line, which is why "\r\ntwo" keeps the blank line that
    // ends its empty header. Preamble and epilogue are discarded, and a close delimiter stops the
    // search even when it comes first. A delimiter with nothing after it opens no part:
    // "--b\n\n--b\n" gives one empty part, not two.
    struct {
        std::string content;
        std::string boundary;
        V parts;
    } const kCases[] = {
        {"preamble\r\n--b\r\nA: 1\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\nepilogue", "b",
         V{"A: 1\r\n\r\none", "\r\ntwo"}},
        {"--b\none\n--b \t\ntwo\n--b-- \n", "b", V{"one", "two"}},
        {"--b\none\n--bb\nstill one\n--b-x\n--b--", "b", V{"one\n--bb\nstill one\n--b-x"}},
        {"--a--\nx\n--a----\n", "a--", V{"x"}}, // "--a--" opens a part when the boundary is "a--"
        {"--b\nlast part without close", "b", V{"last part without close"}},
        {"--b\n\n--b\n", "b", V{""}},
        {"no delimiter at all\n", "b", V{}},
        {"--b--\n--b\nafter close\n", "b", V{}},
        {" --b\nindented is no delimiter\n", "b", V{}},
        {"--b", "b", V{}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(splitAll(c.content, c.boundary), c.parts) << c.content;
    EXPECT_EQ(splitAll("--\n\n--\n", ""), V{});
    EXPECT_EQ(splitAll("--a\nb\nx\n", "a\nb"), V{}); // a boundary with a line break never matches
}

// Growth with the number of lines is measured in bench_mime.
TEST(MultipartSplitter, LongLinesThatAlmostMatchAreNoDelimiters) {
    // Each line is as long as a real delimiter and differs only in its last character, so a
    // comparison must run through 201 equal characters before it fails.
    const std::string boundary(200, 'x');
    std::string content;
    for (int i = 0; i < 20; ++i)
        content += "--" + std::string(199, 'x') + "y\n";
    EXPECT_TRUE(splitAll(content, boundary).empty());
}

} // namespace
} // namespace qh::mime
