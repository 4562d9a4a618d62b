// Hexadecimal, Base64 and percent escapes.
#include <gtest/gtest.h>

#include <string>

#include "core/base/encoding.hpp"

namespace qh {
namespace {

using namespace std::string_literals;

TEST(Hex, EncodesBothCasesAndDecodesOnlyWholeDigitPairs) {
    EXPECT_EQ(hexEncode(""), "");
    EXPECT_EQ(hexEncode("\x00\x0f\xa0\xff"s), "000fa0ff");
    EXPECT_EQ(hexEncode("\x00\x0f\xa0\xff"s, HexCase::Upper), "000FA0FF");
    EXPECT_EQ(hexEncode("foobar"), "666f6f626172"); // RFC 4648 section 10 (base16)

    struct {
        std::string in;
        std::optional<std::string> out;
    } const kDecode[] = {
        {"", ""},
        {"666F6F626172", "foobar"},
        {"00fFaA", "\x00\xff\xaa"s},
        {"0", std::nullopt},   // odd count
        {"0g", std::nullopt},  // not a digit
        {" 00", std::nullopt}, // no blanks
        {"00 ", std::nullopt},
    };
    for (const auto& c : kDecode)
        EXPECT_EQ(hexDecode(c.in), c.out) << c.in;
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(hexDecode(hexEncode(all)), all);
    EXPECT_EQ(hexDecode(hexEncode(all, HexCase::Upper)), all);
}

TEST(Base64, EncodesTheStandardVectors) {
    // RFC 4648 section 10, and the two characters beyond the letters and digits.
    struct {
        std::string in;
        const char* out;
    } const kCases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
        {"\x00\x00\x00"s, "AAAA"},
        {"\xff", "/w=="},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(base64Encode(c.in), c.out) << c.out;
}

TEST(Base64, DecodesLenientlyAndKeepsWhatCameBeforeAnError) {
    struct {
        const char* in;
        std::string out;
        bool ok;
    } const kCases[] = {
        {"", "", true},
        {"Zg==", "f", true},
        {"Zm8=", "fo", true},
        {"Zm9vYmFy", "foobar", true},
        {"+/+/", "\xfb\xff\xbf", true},
        {"SGFsbG8gV2VsdA==", "Hallo Welt", true},
        {"SGFs\r\nbG8g\nV2Vs dA==\r\n", "Hallo Welt", true}, // line breaks and blanks skipped
        {"\tSGFs bG8=\t", "Hallo", true},
        {"SGFsbG8", "Hallo", true}, // missing padding: whole bytes kept
        {"SGFsbG8=", "Hallo", true},
        {"Zg== \r\n=", "f", true},           // blanks and further padding after padding
        {"SGFsbA==SGFsbA==", "Hall", false}, // data after padding
        {"SGFs*bG8=", "Hal", false},
        {"SGFsb*G8=", "Hal", false}, // one sextet is no byte
        {"SGFsbG*8=", "Hall", false},
        {"SGFs-_==", "Hal", false},   // the URL-safe alphabet is not accepted
        {"SGFs\vbG8=", "Hal", false}, // only CR, LF, space and tab are skipped
        {"S", "", false},
        {"SGFsb", "Hal", false}, // a lone last character
        {"=", "", false},
        {"Z===", "", false},
        {"\xc3\xa4", "", false},
    };
    for (const auto& c : kCases) {
        std::string out = "kept:";
        EXPECT_EQ(base64Decode(c.in, out), c.ok) << c.in;
        EXPECT_EQ(out, "kept:" + c.out) << c.in; // appends to what is there
    }
}

TEST(Base64, RoundTripsEveryByteAtEveryLength) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(255 - b);
    for (std::size_t n = 0; n <= all.size(); n += 7) {
        std::string out;
        EXPECT_TRUE(base64Decode(base64Encode(all.substr(0, n)), out)) << n;
        EXPECT_EQ(out, all.substr(0, n)) << n;
    }
}

TEST(PercentDecoding, LenientKeepsBadEscapesStrictRejectsThem) {
    struct {
        const char* in;
        std::string lenient;
        std::optional<std::string> strict;
    } const kCases[] = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"a%20b", "a b", "a b"},
        {"%C3%a4", "\xc3\xa4", "\xc3\xa4"},
        {"%2541", "%41", "%41"}, // decoded once only
        {"%00", "\x00"s, "\x00"s},
        {"100%", "100%", std::nullopt},
        {"%4", "%4", std::nullopt},
        {"x%4", "x%4", std::nullopt},
        {"%41%", "A%", std::nullopt},
        {"%zz%41", "%zzA", std::nullopt},
        {"%%41", "%A", std::nullopt},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(percentDecodeLenient(c.in), c.lenient) << c.in;
        EXPECT_EQ(percentDecodeStrict(c.in), c.strict) << c.in;
    }
}

} // namespace
} // namespace qh
