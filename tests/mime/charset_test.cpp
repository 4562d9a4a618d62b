// Character sets by WHATWG label, decoded to UTF-8.
#include <gtest/gtest.h>

#include "core/base/utf8.hpp"
#include "core/mime/charset.hpp"

namespace qh::mime {
namespace {

struct CharsetCase {
    const char* label;
    const char* bytes;
    const char* utf8;
};

// Expected texts were produced with Python's codecs for the same encodings.
const CharsetCase kCases[] = {
    {"latin1", "\x47\x72\xFC\xDF\x65\x20\x96\x20\x80",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x80\x93 \xE2\x82\xAC"},
    {"ISO-8859-1", "\x93\x78\x94",
     "\xE2\x80\x9C"
     "x\xE2\x80\x9D"},
    {" us-ascii ", "caf\xE9", "caf\xC3\xA9"},
    {"windows-1250", "\x5A\x61\xBF\xF3\xB3\xE6", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
    {"iso-8859-2", "\x5A\x61\xBF\xF3\xB3\xE6", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
    {"iso-8859-15", "\xA4uro",
     "\xE2\x82\xAC"
     "uro"},
    {"iso-8859-16", "\xAA\x20\xBA\x69\x20\xFE", "\xC8\x98 \xC8\x99i \xC8\x9B"},
    {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"cp1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"ISO-2022-JP", "\x1B\x24\x42\x24\x33\x24\x73\x24\x4B\x24\x41\x24\x4F\x1B\x28\x42",
     "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
    {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"},
    {"euc-jp", "\xC6\xFC\xCB\xDC\xB8\xEC", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    {"GB18030", "\xD6\xD0\xCE\xC4\x94\x39\xFC\x36", "\xE4\xB8\xAD\xE6\x96\x87\xF0\x9F\x98\x80"},
    {"gb2312", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"big5", "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"ks_c_5601-1987", "\xC7\xD1\xB1\xB9\xBE\xEE", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
    {"iso-8859-7", "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC",
     "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"},
    {"UTF-8",
     "\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
     "e",
     "Gr\xC3\xBC\xC3\x9F"
     "e"},
    {"utf8",
     "a\xFF"
     "b",
     "a\xEF\xBF\xBD"
     "b"},
    {"x-user-defined", "a\x80", "a\xEF\x9E\x80"},
    {"iso-2022-kr", "\x1B$)Cabc", "\xEF\xBF\xBD"}, // the replacement encoding
};

TEST(Charset, DecodesByWhatwgLabel) {
    for (const CharsetCase& c : kCases) {
        const auto text = decodeLabelToUtf8(c.label, c.bytes, 1000);
        ASSERT_TRUE(text.has_value()) << c.label;
        EXPECT_EQ(*text, c.utf8) << c.label;
    }
}

TEST(Charset, Utf16KeepsBytesWithNulsAndDropsByteOrderMark) {
    const std::string le("\xFF\xFEG\0r\0\xFC\0", 8);
    EXPECT_EQ(decodeLabelToUtf8("utf-16", le, 100), "Gr\xC3\xBC");
    const std::string be("\0G\0r", 4);
    EXPECT_EQ(decodeLabelToUtf8("utf-16be", be, 100), "Gr");
    // An odd trailing byte is malformed input.
    EXPECT_EQ(decodeLabelToUtf8("utf-16le", std::string("G\0r", 3), 100), "G\xEF\xBF\xBD");
}

TEST(Charset, LabelsFollowTheStandard) {
    struct {
        const char* label;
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
    };
    for (const auto& l : kLabels) {
        const Encoding* e = encodingForLabel(l.label);
        ASSERT_NE(e, nullptr) << l.label;
        EXPECT_EQ(e->name, l.encoding) << l.label;
    }
    for (const char* unknown :
         {"", "x-unknown", "utf-7", "latin-1", "iso-8859-1x", "windows-1252windows-1252"})
        EXPECT_EQ(encodingForLabel(unknown), nullptr) << unknown;
    EXPECT_FALSE(decodeLabelToUtf8("x-unknown", "abc", 10).has_value());
}

TEST(Charset, OutputIsCutAtACharacterBoundary) {
    // "ü" is two bytes in UTF-8: a limit of 3 keeps "a" and one "ü".
    EXPECT_EQ(decodeLabelToUtf8("latin1", "a\xFC\xFC", 3), "a\xC3\xBC");
    EXPECT_EQ(decodeLabelToUtf8("latin1", "a\xFC\xFC", 4), "a\xC3\xBC");
    EXPECT_EQ(decodeLabelToUtf8("latin1", "a\xFC\xFC", 5), "a\xC3\xBC\xC3\xBC");
    EXPECT_EQ(decodeLabelToUtf8("utf-8", "a\xC3\xBC\xC3\xBC", 4), "a\xC3\xBC");
    EXPECT_EQ(decodeLabelToUtf8("shift_jis", "\x93\xFA\x96\x7B", 5), "\xE6\x97\xA5");
}

TEST(Charset, EveryEncodingYieldsValidUtf8FromArbitraryBytes) {
    std::string bytes;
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
        const auto text = decodeLabelToUtf8(label, bytes, 100000);
        ASSERT_TRUE(text.has_value()) << label;
        EXPECT_TRUE(utf8::isValid(*text)) << label;
    }
}

} // namespace
} // namespace qh::mime
