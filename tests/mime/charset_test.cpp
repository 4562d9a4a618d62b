// Character sets by WHATWG label, decoded to UTF-8 as the WHATWG Encoding
// Standard's decoders do.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/mime/internal/charset.hpp"

namespace qh::mime {
namespace {

using namespace std::string_view_literals;

// Lets the tables state what they expect as code points, so a wrong expectation is easier to spot
// than in raw UTF-8.
std::string utf8Of(std::u32string_view text) {
    std::string out;
    for (const char32_t cp : text)
        utf8::append(out, cp);
    return out;
}

struct CharsetCase {
    // Passed on as written, with outer spaces and mixed case, so label matching is exercised along
    // with the decoders.
    const char* label;
    // The sv suffix fixes the length at compile time, so the bytes may contain zeros, as the
    // UTF-16 cases need. Some literals are split in two because a \x escape swallows each hex
    // digit after it: "\xDF" followed by "e" would become one escape.
    std::string_view bytes;
    // Needs the sv suffix as well when it holds a zero; a plain literal would end at the first
    // one.
    std::u32string_view text;
};

// Boundaries of each decoder: first and last mapped pointers, lead and trail
// byte ranges, pointers without an entry, sequences cut by the end of the
// input, bytes read again after an error, ASCII passing through.
const CharsetCase kCases[] = {
    // Single-byte.
    {"latin1",
     "Gr\xFC\xDF"
     "e \x96 \x80 \x81"sv,
     U"Grüße – € \u0081"},
    {" us-ascii ", "caf\xE9"sv, U"café"},
    {"ISO-8859-1", "\x93x\x94"sv, U"“x”"},
    {"windows-1250", "Za\xBF\xF3\xB3\xE6"sv, U"Zażółć"},
    {"iso-8859-2", "Za\xBF\xF3\xB3\xE6"sv, U"Zażółć"},
    {"iso-8859-15", "\xA4uro"sv, U"€uro"},
    {"cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2"sv, U"Привет"},
    {"iso-8859-7", "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC"sv, U"Ελληνικά"},
    {"ibm866", "\x80\xFF"sv, U"А\u00A0"},
    {"windows-1253",
     "a\xAA"
     "b"sv,
     U"a\uFFFDb"},
    {"windows-874", "\xA1\xDB\xFB"sv, U"ก\uFFFD\u0E5B"},
    {"koi8-u", "\xAE\xBE"sv, U"ўЎ"},
    {"koi8-r", "\xAE\xF0\xD2\xC9\xD7\xC5\xD4"sv, U"╝Привет"},
    {"iso-8859-16",
     "\xAA \xBA"
     "i \xFE"sv,
     U"Ș și ț"},
    {"logical", "\xE0\xFF"sv, U"א\uFFFD"}, // ISO-8859-8-I reads ISO-8859-8's table
    {"x-user-defined", "a\x80\xFF"sv, U"a\uF780\uF7FF"},
    {"iso-2022-kr", "\x1B$)Cabc"sv, U"\uFFFD"}, // the replacement encoding
    {"hz-gb-2312", ""sv, U""},
    // gb18030 and GBK: one decoder.
    {"gbk",
     "a\x80"
     "b"sv,
     U"a€b"},
    {"gb2312", "\xD6\xD0\xCE\xC4"sv, U"中文"},
    {"gb18030", "\x81\x40\xFE\xFE\xFF"sv, U"\u4E02\uE4C5\uFFFD"},
    {"gb18030", "\x81\x7F\x81 \x81\xFF"sv, U"\uFFFD\x7F\uFFFD \uFFFD"},
    {"gb18030", "\x81\x30\x81\x30\x84\x31\xA4\x39\x84\x31\xA5\x30"sv, U"\u0080\uFFFF\uFFFD"},
    {"gb18030", "\x90\x30\x81\x30\xE3\x32\x9A\x35\x81\x35\xF4\x37"sv, U"\U00010000\U0010FFFF\uE7C7"},
    {"gb18030", "\x94\x39\xFC\x36"sv, U"\U0001F600"},
    {"gb18030", "\x81\x30\x81\x41"sv, U"\uFFFD0\u4E04"}, // second, third, fourth read again
    {"gb18030", "\x81\x30 "sv, U"\uFFFD0 "},
    {"gb18030", "\x81"sv, U"\uFFFD"},
    {"gb18030", "a\x81\x30"sv, U"a\uFFFD"},
    {"gb18030", "\x81\x30\x81"sv, U"\uFFFD"},
    // Big5.
    {"big5", "\xA4\x40\xA4\xA4\xA4\xE5\xFE\xFE"sv, U"一中文\u79D4"},
    {"big5-hkscs", "\x87\x40\x87\x45"sv, U"\u43F0\U00027267"},
    {"big5", "\x88\x62\x88\x64\x88\xA3\x88\xA5"sv, U"\u00CA\u0304\u00CA\u030C\u00EA\u0304\u00EA\u030C"},
    {"big5", "\x81\x40\xA1\x7F\xA1\x80"sv, U"\uFFFD@\uFFFD\x7F\uFFFD"},
    {"big5", "\x80\xFF\xA4"sv, U"\uFFFD\uFFFD\uFFFD"},
    // EUC-JP.
    {"euc-jp", "\xC6\xFC\xCB\xDC\xB8\xEC"sv, U"日本語"},
    {"euc-jp",
     "\x8E\xA1\x8E\xDF\x8E\xE0\x8E"
     "A"sv,
     U"\uFF61\uFF9F\uFFFD\uFFFDA"},
    {"euc-jp", "\xA1\xA1\x8F\xA2\xAF\x8F\xA1\xA1"sv, U"\u3000\u02D8\uFFFD"},
    {"euc-jp",
     "\xA1"
     "A\x80\xFF"sv,
     U"\uFFFDA\uFFFD\uFFFD"},
    {"euc-jp", "\x8F\xA2"sv, U"\uFFFD"},
    // ISO-2022-JP.
    {"iso-2022-jp", "\x1B$B$3$s$K$A$O\x1B(B"sv, U"こんにちは"},
    {"iso-2022-jp", "\x1B(Babc\x1B(J\\~\x1B(I\x21\x5F\x60"sv, U"abc¥‾\uFF61\uFF9F\uFFFD"},
    {"iso-2022-jp", "\x1B$B\x1B(Ba"sv, U"\uFFFDa"}, // two escapes in a row
    {"iso-2022-jp", "\x1B(Zab\x1Bxy"sv, U"\uFFFD(Zab\uFFFDxy"},
    {"iso-2022-jp", "\x1B$B\x30\x1B(Ba"sv, U"\uFFFDa"},
    {"iso-2022-jp", "\x1B$B\x22\x2F\x30"sv, U"\uFFFD\uFFFD"},
    {"iso-2022-jp", "a\x0E\x80\x1B"sv, U"a\uFFFD\uFFFD\uFFFD"},
    {"iso-2022-jp", "\x1B$"sv, U"\uFFFD$"},
    {"iso-2022-jp", "\x1B(Ja\0\x0E\x1B(I\0"sv, U"a\0\uFFFD\uFFFD"sv},
    // Shift_JIS.
    {"shift_jis", "\x93\xFA\x96\x7B\x8C\xEA"sv, U"日本語"},
    {"sjis", "\x80\xA0\xA1\xDF\xFD\xFF"sv, U"\u0080\uFFFD\uFF61\uFF9F\uFFFD\uFFFD"},
    {"ms_kanji", "\x81\x40\xF0\x40\xF9\xFC\xFC\xFC"sv, U"\u3000\uE000\uE757\uFFFD"},
    {"shift_jis", "\x81\x7F\x81 \x85\x40\x81\xFD"sv, U"\uFFFD\x7F\uFFFD \uFFFD@\uFFFD"},
    {"shift_jis", "a\x81"sv, U"a\uFFFD"},
    // EUC-KR.
    {"ks_c_5601-1987", "\xC7\xD1\xB1\xB9\xBE\xEE"sv, U"한국어"},
    {"euc-kr", "\x81\x41\xB0\xA1\xFE\xFE"sv, U"\uAC02가\uFFFD"},
    {"euc-kr", "\xFF\x80\x81\x40\x81\x5B"sv, U"\uFFFD\uFFFD\uFFFD@\uFFFD["},
    {"euc-kr", "\xB0"sv, U"\uFFFD"},
    // UTF-8: one U+FFFD per maximal subpart.
    {"utf8",
     "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
     "e"sv,
     U"Grüße"},
    {"utf-8",
     "a\xFF"
     "b\xF0\x9F\x98"sv,
     U"a\uFFFDb\uFFFD"},
    {"utf-8", "\xE0\x80\x80\xED\xA0\x80"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"utf-8", "\xF4\x90\x80\x80\xC0\xAF"sv, U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"utf-8",
     "\xE2\x82"
     "A\xF0\x9F\x98\x80"sv,
     U"\uFFFDA\U0001F600"},
    // UTF-16.
    {"utf-16", "\xFF\xFEG\0r\0\xFC\0"sv, U"Grü"},
    {"unicodefffe", "\xFE\xFF\0G\xD8\x3D\xDE\x00"sv, U"G\U0001F600"},
    {"utf-16le",
     "\x3D\xD8\x00\xDE\x00\xDC\x3D\xD8"
     "A\0"sv,
     U"\U0001F600\uFFFD\uFFFDA"},
    {"utf-16le", "G\0r"sv, U"G\uFFFD"},
    {"utf-16le",
     "\x3D\xD8"
     "A"sv,
     U"\uFFFD"},
    {"utf-16be", "\xD8\x3D"sv, U"\uFFFD"},
};

TEST(Charset, DecodesAsTheEncodingStandard) {
    // After an error, bytes that may start something else are read again. For gb18030 the input 81
    // 30 81 41 fails at its fourth byte: the lead becomes U+FFFD, 30 is read as "0", and 81 41 as
    // the pair for U+4E04.
    for (const CharsetCase& c : kCases) {
        // 1000 bytes are more than any case yields, so no limit interferes. An unknown label gives
        // no value, which equals no text and fails here. The bytes are printed escaped, as many
        // are not valid UTF-8.
        EXPECT_EQ(decodeLabelToUtf8(c.label, c.bytes, 1000), utf8Of(c.text))
            << c.label << " " << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Charset, WhereVendorTablesDifferTheStandardWins) {
    // Each entry is a single byte, so a failure points at one place in one table. The koi8-u entry
    // tells it apart from koi8-r, where the same byte 0xAE is a box-drawing character.
    const CharsetCase kDifferences[] = {
        {"windows-1253", "\xAA"sv, U"\uFFFD"},
        {"euc-kr", "\xFF"sv, U"\uFFFD"},
        {"windows-874", "\xDB"sv, U"\uFFFD"},
        {"gbk", "\x80"sv, U"€"},
        {"koi8-u", "\xAE"sv, U"ў"},
        {"shift_jis", "\xA0"sv, U"\uFFFD"},
    };
    for (const CharsetCase& c : kDifferences)
        EXPECT_EQ(decodeLabelToUtf8(c.label, c.bytes, 100), utf8Of(c.text)) << c.label;
}

TEST(Charset, ALimitCutsTheWholeTextAtACharacterBoundary) {
    for (const CharsetCase& c : kCases) {
        const std::string whole = utf8Of(c.text);
        // Each limit from nothing up to the full length is tried, so each multi-byte character is
        // cut at each of its inner bytes.
        for (std::size_t limit = 0; limit <= whole.size(); ++limit) {
            // A missing result becomes "?", which no expected text begins with, so it fails the
            // check below.
            const std::string cut = decodeLabelToUtf8(c.label, c.bytes, limit).value_or("?");
            // A UTF-8 character has at most 4 bytes, so a proper cut stays at most 3 below the
            // limit; more would mean that text was dropped needlessly. For "a€b", 5 bytes, limit 3
            // keeps "a", and 1 + 4 > 3 holds; limit 4 keeps "a€".
            EXPECT_TRUE(whole.starts_with(cut) && utf8::isValid(cut) && cut.size() + 4 > limit)
                << c.label << " " << limit;
        }
    }
}

TEST(Charset, LabelsFollowTheStandard) {
    struct {
        const char* label;
        // The name in the standard's own spelling, which differs from most labels in case.
        const char* encoding;
    } const kLabels[] = {
        {"latin1", "windows-1252"},
        {"ASCII", "windows-1252"},
        {"iso_8859-1:1987", "windows-1252"},
        {"gbk", "GBK"},
        {"x-sjis", "Shift_JIS"},
        {"\t koi8 \n", "KOI8-R"},
        {"unicode", "UTF-16LE"},
        {"hz-gb-2312", "replacement"},
        {"visual", "ISO-8859-8"},
        {"logical", "ISO-8859-8-I"},
        {"x-mac-ukrainian", "x-mac-cyrillic"},
        {"unicode11utf8", "UTF-8"},
    };
    // Labels match without regard to case and with outer white space removed, as "ASCII" and the
    // padded "koi8" show. Several labels lead to one encoding, and latin1 means windows-1252.
    for (const auto& l : kLabels) {
        const Encoding* e = encodingForLabel(l.label);
        ASSERT_NE(e, nullptr) << l.label;
        EXPECT_EQ(e->name, l.encoding) << l.label;
    }
    // A label has to match as a whole: one extra letter, a label written twice or a near miss such
    // as latin-1 finds nothing, and neither does the empty one.
    for (const char* unknown :
         {"", "x-unknown", "utf-7", "latin-1", "iso-8859-1x", "windows-1252windows-1252"})
        EXPECT_EQ(encodingForLabel(unknown), nullptr) << unknown;
    // An unknown label yields no value and not an empty text, so a caller can tell it from input
    // that is empty and can choose a fallback.
    EXPECT_FALSE(decodeLabelToUtf8("x-unknown", "abc", 10).has_value());
}

TEST(Charset, OutputIsCutAtACharacterBoundary) {
    // "ü" is two bytes in UTF-8: a limit of 3 keeps "a" and one "ü".
    EXPECT_EQ(decodeLabelToUtf8("latin1", "a\xFC\xFC", 3), "a\xC3\xBC");
    // Byte 4 would be the first half of the second "ü", so that character goes entirely and the
    // result is one byte short of the limit.
    EXPECT_EQ(decodeLabelToUtf8("latin1", "a\xFC\xFC", 4), "a\xC3\xBC");
    EXPECT_EQ(decodeLabelToUtf8("latin1", "a\xFC\xFC", 5), "a\xC3\xBC\xC3\xBC");
    EXPECT_EQ(decodeLabelToUtf8("latin1", "abcdef", 4), "abcd");
    // Input that is already UTF-8 obeys the same cut as converted text.
    EXPECT_EQ(decodeLabelToUtf8("utf-8", "a\xC3\xBC\xC3\xBC", 4), "a\xC3\xBC");
    // The replacement character counts like any other: "a" and its three bytes fill the limit
    // exactly.
    EXPECT_EQ(decodeLabelToUtf8("utf-8", "a\xFF\xC3\xBC", 4), "a\xEF\xBF\xBD");
    // Both characters take three bytes in UTF-8; two would need 6, so 5 leaves room for one.
    EXPECT_EQ(decodeLabelToUtf8("shift_jis", "\x93\xFA\x96\x7B", 5), "\xE6\x97\xA5");
    // Nothing after a character that did not fit, even if it would.
    EXPECT_EQ(decodeLabelToUtf8("gbk",
                                "\xD6\xD0"
                                "a",
                                2),
              "");
}

TEST(Charset, EveryEncodingYieldsValidUtf8FromArbitraryBytes) {
    std::string bytes;
    // The same bytes in each run, so a failure can be repeated. The product alone would walk
    // through all 256 values and then start over; adding i / 3 shifts the order and stretches the
    // cycle to 384, which gives the multi-byte decoders more combinations of neighbours.
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>((i * 7919 + i / 3) & 0xFF);
    for (const char* label :
         {"utf-8",        "ibm866",       "iso-8859-2",   "iso-8859-3",    "iso-8859-4",     "iso-8859-5",
          "iso-8859-6",   "iso-8859-7",   "iso-8859-8",   "iso-8859-8-i",  "iso-8859-10",    "iso-8859-13",
          "iso-8859-14",  "iso-8859-15",  "iso-8859-16",  "koi8-r",        "koi8-u",         "macintosh",
          "windows-874",  "windows-1250", "windows-1251", "windows-1252",  "windows-1253",   "windows-1254",
          "windows-1255", "windows-1256", "windows-1257", "windows-1258",  "x-mac-cyrillic", "gbk",
          "gb18030",      "big5",         "euc-jp",       "iso-2022-jp",   "shift_jis",      "euc-kr",
          "replacement",  "utf-16be",     "utf-16le",     "x-user-defined"}) {
        // Even if each of the 4096 bytes became a three-byte U+FFFD, the text would have 12288
        // bytes. The limit is far above that, so no cut can hide a broken character at the end.
        const auto text = decodeLabelToUtf8(label, bytes, 100000);
        EXPECT_TRUE(text && utf8::isValid(*text)) << label;
    }
}

} // namespace
} // namespace qh::mime
