/*
 * Checks the text helpers that the model relies on: a short digest, clipping to a byte limit,
 * cleaning of header text and a uniform form for dates. Limits count bytes, yet a cut never splits
 * a character, and clipped or cleaned text must be valid UTF-8 whatever the input. Tables give
 * exact results, and a run over pseudo-random bytes checks validity and length alone.
 */
#include <gtest/gtest.h>

#include "core/base/utf8.hpp"
#include "core/model/model.hpp"
#include "core/model/text.hpp"

namespace qh {

TEST(Digest, FirstHalfOfSha256InHex) {
    // SHA-256 has 64 hex digits, of which the first 32 are kept, that is 16 bytes.
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223");
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb924");
    // The explicit length keeps the zero byte in the string, so the hash has to run past it.
    EXPECT_EQ(digest(std::string("a\0b", 3)).size(), 32u);
    EXPECT_NE(digest(std::string("a\0b", 3)), digest("a"));
}

TEST(ClipText, CutsAtCharacterBoundaryAfterDroppingInvalidBytes) {
    // Together with "ä" the text is one byte over the limit. A cut at the limit would halve the
    // character, so it goes entirely.
    std::string text(kAnalysedBodyLimit - 1, 'a');
    text += "\xC3\xA4"; // the last byte within the limit and the first past it
    EXPECT_EQ(clipText(text, kAnalysedBodyLimit).size(), kAnalysedBodyLimit - 1);
    EXPECT_EQ(clipText(text, kAnalysedBodyLimit + 1), text);
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(clipText("a\xFF"
                       "b",
                       10),
              "ab");
    EXPECT_EQ(clipText("\xFF\xFE", 10), "");
    // Two characters of three bytes each make 6; a limit of 5 leaves room for one.
    EXPECT_EQ(clipText("€€", 5), "€");
    EXPECT_EQ(clipText("abc", 0), "");
}

TEST(CleanHeader, CollapsesControlsFormatCharactersAndWhiteSpace) {
    // A run of white space, controls and format characters becomes one space, and none is left at
    // the ends. An invalid byte turns into U+FFFD here, whereas clipText drops it. Clipping comes
    // last, so a cut at 4 bytes can leave a trailing space, as in "abc ".
    struct Case {
        std::string in, out;
        std::size_t limit = 540;
    } cases[] = {
        {"Rechnung\tfür\nSie\xE2\x80\x8B"
         "jetzt",
         "Rechnung für Sie jetzt"},
        {"  \r\n lead and trail \t ", "lead and trail"},
        {"soft\xC2\xAD"
         "hyphen and\xC2\xA0nbsp",
         "soft hyphen and nbsp"},
        {"bidi\xE2\x80\x8Fmark\xEF\xBB\xBF", "bidi mark"},
        {"c1\xC2\x85"
         "control",
         "c1 control"},
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},
        {"\xE2\x80\x8B\xE2\x80\x8B", ""},
        {"abc def", "abc ", 4}, // clipping comes after the join
        {"ab €", "ab ", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanHeader(c.in, c.limit), c.out) << c.in;
}

TEST(CanonicalDate, UtcWholeSecondsWithinYearRange) {
    // The offset is applied, 14:00 at +02:00 giving 12:00Z, and fractions are cut off, not
    // rounded. Years 1980 to 2100 pass, judged before the shift to UTC, so a result can lie in
    // 1979. Anything else gives an empty string.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-05-01T14:00:00+02:00", "2024-05-01T12:00:00Z"},
        {"2024-05-01T14:00:00.987Z", "2024-05-01T14:00:00Z"},
        {"1980-01-01T00:30:00+01:00", "1979-12-31T23:30:00Z"}, // year counted in its own zone
        {"1979-12-31T12:00:00Z", ""},
        {"2101-01-01T00:00:00Z", ""},
        {"2100-12-31T23:59:59Z", "2100-12-31T23:59:59Z"},
        {"Wed, 01 May 2024 14:00:00 +0200", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicalDate(c.in), c.out) << c.in;
}

TEST(TextHelpers, OutputsAreValidUtf8WithinLimitsForRandomInput) {
    // A fixed seed makes the same strings on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        const int len = static_cast<int>(seed % 64);
        for (int i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the low bits of such a generator repeat after short
            // periods.
            s += static_cast<char>(seed >> 16);
        }
        const std::size_t limit = seed % 40;
        const std::string clipped = clipText(s, limit);
        const std::string cleaned = cleanHeader(s, limit);
        EXPECT_TRUE(utf8::isValid(clipped));
        EXPECT_TRUE(utf8::isValid(cleaned));
        EXPECT_LE(clipped.size(), limit);
        EXPECT_LE(cleaned.size(), limit);
    }
}

} // namespace qh
