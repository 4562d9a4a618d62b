/*
 * Checks UTF-8 validation and repair, and the reading and writing of RFC 3339 times. The UTF-8
 * tests cover what counts as valid, how bad bytes are replaced or dropped, and where a string may
 * be cut. The time tests cover accepted and refused forms, then parse and format texts to get the
 * same text back.
 */
#include <gtest/gtest.h>

#include "core/base/time.hpp"
#include "core/base/utf8.hpp"

namespace qh {

TEST(Utf8, ValidityIsStrict) {
    struct Case {
        std::string s;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xC3\xA4", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\x80", false},         // overlong NUL
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xC3", false},             // truncated
        {"\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8::isValid(c.s), c.valid) << testing::PrintToString(c.s);
}

TEST(Utf8, RepairDropAndBoundary) {
    // Each bad byte becomes its own U+FFFD (EF BF BD). The literal is split because the hex escape
    // would otherwise take the "b" as another digit.
    EXPECT_EQ(utf8::repair("a\xFF\xFE"
                           "b"),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8::dropInvalid("a\xFF\xC3\xA4\xC3"), "a\xC3\xA4");
    const std::string s = "ab\xE2\x82\xAC"; // "ab€"
    // The euro sign fills bytes 2 to 4, so 3 and 4 fall back to 2. Position 5 is the end, and 99
    // is clamped to it.
    EXPECT_EQ(utf8::boundaryAtOrBefore(s, 3), 2u);
    EXPECT_EQ(utf8::boundaryAtOrBefore(s, 4), 2u);
    EXPECT_EQ(utf8::boundaryAtOrBefore(s, 5), 5u);
    EXPECT_EQ(utf8::boundaryAtOrBefore(s, 99), 5u);
}

TEST(Rfc3339, ParsesStrictForms) {
    // The offset is subtracted to get the instant: 14:00 at +02:00 is 12:00 UTC, 14:00 at -01:30
    // is 15:30 UTC, 12600 seconds later.
    struct Case {
        const char* text;
        bool ok;
        std::int64_t unix;
        int offset;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0, 0},
        {"2024-05-01T14:00:00+02:00", true, 1714564800, 7200},
        {"2024-05-01T14:00:00.123456789-01:30", true, 1714577400, -5400},
        {"2024-02-29T00:00:00Z", true, 1709164800, 0},
        {"2023-02-29T00:00:00Z", false, 0, 0},
        {"2024-05-01 14:00:00Z", false, 0, 0},
        {"2024-05-01T14:00:00", false, 0, 0},
        {"2024-05-01T24:00:00Z", false, 0, 0},
        {"2024-05-01T14:00:00.Z", false, 0, 0},
        {"2024-05-01T14:00:00+0200", false, 0, 0},
        {"Wed, 01 May 2024 14:00:00 +0200", false, 0, 0},
        {"2024-05-01T14:00:00Zjunk", false, 0, 0},
        // The UTC time must stay within the years that formatRfc3339 writes.
        {"0000-01-01T00:00:00Z", true, -62167219200, 0},
        {"0000-01-01T00:59:00+00:59", true, -62167219200, 3540},
        {"0000-01-01T00:00:00+01:00", false, 0, 0},
        {"9999-12-31T23:59:59Z", true, 253402300799, 0},
        {"9999-12-31T23:00:00-00:59", true, 253402300740, -3540},
        {"9999-12-31T23:59:59-01:00", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto t = parseRfc3339(c.text);
        // This must be an ASSERT, since the lines below read the result and it would be empty if a
        // good text were refused.
        ASSERT_EQ(t.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(t->instant.unixSeconds, c.unix) << c.text;
        EXPECT_EQ(t->offsetSeconds, c.offset) << c.text;
    }
}

TEST(Rfc3339, FormatRoundTripsAndZeroTime) {
    EXPECT_EQ(formatRfc3339(Instant{}), "0001-01-01T00:00:00Z");
    EXPECT_TRUE(Instant{}.isZero());
    auto zero = parseRfc3339("0001-01-01T00:00:00Z");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->instant.isZero());
    for (const char* text : {"2100-12-31T23:59:59Z", "1980-01-01T00:00:00.000000001Z",
                             "2024-02-29T12:30:45.25Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.5Z"}) {
        auto t = parseRfc3339(text);
        ASSERT_TRUE(t) << text;
        EXPECT_EQ(formatRfc3339(t->instant), text);
    }
    // Rounding toward zero would put -1 on 1970-01-01, so the day has to be found by rounding
    // down.
    EXPECT_EQ(formatRfc3339Seconds(-1), "1969-12-31T23:59:59Z");
}

} // namespace qh
