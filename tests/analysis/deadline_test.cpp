/*
 * Tests the deadline code in three steps of growing input: validDate takes the parts of a date,
 * parseDeadline a text that starts with one, and detectDeadline a list of sentences from which one
 * date and its evidence are chosen. Results are ISO dates, and an empty string means no date.
 * Relative words such as "morgen" are worked out from an optional reference time, which the at
 * helper builds from a literal, so no result depends on the current day.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/analysis/deadline.hpp"
#include "core/base/utf8.hpp"
#include "tests/analysis/rules_fixture.hpp"

namespace qh {
namespace {

using test::rules;

// A literal that does not parse fails the test but does not end it: gtest's ASSERT macros need a
// function returning void. The empty optional then acts as a missing reference.
std::optional<ParsedTime> at(std::string_view rfc3339) {
    auto parsed = parseRfc3339(rfc3339);
    EXPECT_TRUE(parsed.has_value()) << rfc3339;
    return parsed;
}

TEST(ValidDate, Cases) {
    struct Case {
        std::string_view year, month, day, expected;
    };
    // The years 2000 and 2100 are both inside the allowed range. 2100 is no leap year, as it
    // divides by 100 but not by 400, while 2000 is one. Single digits are padded, and a year too
    // large for a 32-bit number must give no date instead of wrapping into the range.
    const Case cases[] = {
        {"2025", "3", "15", "2025-03-15"},
        {"2025", "03", "05", "2025-03-05"},
        {"2000", "01", "01", "2000-01-01"},
        {"2100", "12", "31", "2100-12-31"},
        {"1999", "12", "31", ""},
        {"2101", "1", "1", ""},
        {"2024", "02", "29", "2024-02-29"},
        {"2025", "02", "29", ""},
        {"2100", "02", "29", ""},
        {"2000", "02", "29", "2000-02-29"},
        {"2025", "04", "31", ""},
        {"2025", "02", "30", ""},
        {"2025", "13", "1", ""},
        {"2025", "0", "1", ""},
        {"2025", "1", "0", ""},
        {"2025", "1", "32", ""},
        {"abc", "1", "1", ""},
        {"2025", "x", "1", ""},
        {"", "", "", ""},
        {"99999999999999", "1", "1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validDate(c.year, c.month, c.day), c.expected) << c.year << "-" << c.month << "-" << c.day;
}

TEST(ParseDeadline, AbsoluteAndRelativeForms) {
    // From this reference "heute" is the 14th, "morgen" the 15th and "übermorgen" the 16th.
    const auto reference = at("2025-03-14T23:30:00+01:00");
    struct Case {
        std::string_view text, expected;
    };
    // The date must open the text, so "Am 3.4.2025" gives nothing, and it needs a year. What
    // follows matters too: "2025-03-155" and "15.3.20255" fail because another digit follows,
    // whereas "T10:00" after a complete date is fine. Likewise "morgens" is not "morgen". Case is
    // ignored in month names and relative words.
    const Case cases[] = {
        {"2025-03-15", "2025-03-15"},
        {"2025-03-15T10:00 bitte", "2025-03-15"},
        {"2025-03-155", ""},
        {"2025-02-30 bitte", ""}, // the first matching form decides, even when its date does not exist
        {"15.3.2025", "2025-03-15"},
        {"15. 03. 2025, danke", "2025-03-15"},
        {"31.02.2025", ""},
        {"15.3.", ""},
        {"15.3.20255", ""},
        {"15. März 2025", "2025-03-15"},
        {"1. maerz 2026.", "2026-03-01"},
        {"3. OKTOBER 2025,", "2025-10-03"},
        {"30. Februar 2025", ""},
        {"15. März", ""},
        {"Am 3.4.2025", ""},
        {"morgen", "2025-03-15"},
        {"übermorgen.", "2025-03-16"},
        {"HEUTE!", "2025-03-14"},
        {"Tomorrow evening", "2025-03-15"},
        {"today", "2025-03-14"},
        {"morgens", ""},
        {"heute\u00A0", ""}, // only ASCII white space or punctuation may follow the word
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseDeadline(rules(), c.text, reference), c.expected) << c.text;
}

TEST(ParseDeadline, RelativeWordsCountInTheMessagesOwnOffset) {
    // Only relative words need the reference; a written date is found without one.
    EXPECT_EQ(parseDeadline(rules(), "morgen", std::nullopt), "");
    EXPECT_EQ(parseDeadline(rules(), "15.3.2025", std::nullopt), "2025-03-15");
    // 23:30 UTC on the 14th is already the 15th at +01:00.
    EXPECT_EQ(parseDeadline(rules(), "heute", at("2025-03-15T00:30:00+01:00")), "2025-03-15");
    // This is the same instant as the one above, written with a different offset. The result moves
    // from the 15th to the 14th, so the day must be taken from the local time.
    EXPECT_EQ(parseDeadline(rules(), "heute", at("2025-03-14T23:30:00Z")), "2025-03-14");
    // In UTC this is already 03:00 on 1 January, which would give 2 January. Counted at -05:00 it
    // is still 31 December, and the next day also crosses the year.
    EXPECT_EQ(parseDeadline(rules(), "morgen", at("2024-12-31T22:00:00-05:00")), "2025-01-01");
    // 2024 is a leap year, so two days after 28 February is 1 March; in 2025 it would be 2 March.
    EXPECT_EQ(parseDeadline(rules(), "übermorgen", at("2024-02-28T12:00:00Z")), "2024-03-01");
    // Relative dates are not held to the 2000..2100 window.
    EXPECT_EQ(parseDeadline(rules(), "morgen", at("1999-12-31T12:00:00Z")), "2000-01-01");
    EXPECT_EQ(parseDeadline(rules(), "heute", at("1998-06-01T12:00:00Z")), "1998-06-01");
}

TEST(DetectDeadline, Cases) {
    const auto sent = at("2025-03-14T23:30:00+01:00");
    // Deadline and evidence are checked separately because evidence can stand without a deadline:
    // it then shows the sentence that seemed to set one although no single date came out of it.
    struct Case {
        std::vector<std::string> sentences;
        std::optional<ParsedTime> reference;
        std::string deadline;
        std::string evidence;
    };
    // These sentences have names because each is used both as input and as the expected evidence.
    const std::string pleaseSubmit = "Bitte reichen Sie die Unterlagen bis zum 15.03.2025 ein.";
    const std::string twoDates1 = "Frist: 01.04.2025.";
    const std::string twoDates2 = "Spätestens am 15.04.2025 zahlen.";
    const std::string excluded = "Das Paket kommt bis 20.03.2025 geliefert, bitte.";
    // A date that is impossible, out of range or without a year leaves both results empty, while
    // "tomorrow" without a reference keeps its sentence as evidence. The lead-in is case-sensitive
    // in part: "bis am" works, "bis Am" does not. When the first "bis" has no date after it, as in
    // "bis bald", a later one in the same sentence still counts. Evidence is masked, so an account
    // number shows as [IBAN].
    const Case cases[] = {
        {{pleaseSubmit}, sent, "2025-03-15", pleaseSubmit},
        {{"Bitte reichen Sie die Unterlagen bis zum 31.02.2025 ein."}, sent, "", ""},
        {{"Die Frist endet am 1. Maerz 2026."}, sent, "2026-03-01", "Die Frist endet am 1. Maerz 2026."},
        {{"Zahlung fällig: 2025-04-01"}, sent, "2025-04-01", "Zahlung fällig: 2025-04-01"},
        {{"Zahlung fällig – 2025-04-01"}, sent, "2025-04-01", "Zahlung fällig – 2025-04-01"},
        {{"Please reply by tomorrow."}, sent, "2025-03-15", "Please reply by tomorrow."},
        {{"Please reply by tomorrow."}, std::nullopt, "", "Please reply by tomorrow."},
        {{"Bitte antworten Sie bis übermorgen."}, sent, "2025-03-16", "Bitte antworten Sie bis übermorgen."},
        {{"Bitte bis heute antworten."}, sent, "2025-03-14", "Bitte bis heute antworten."},
        {{"Bitte bis am 3.4.2025 antworten."}, sent, "2025-04-03", "Bitte bis am 3.4.2025 antworten."},
        {{"Bitte bis Am 3.4.2025 antworten."}, sent, "", ""},
        {{"Bitte beachten: die Lieferung kommt voraussichtlich bis 20.03.2025."}, sent, "", ""},
        // A date elsewhere in the sentence is not a deadline; no request, no deadline word.
        {{"Wir haben am 15.03.2025 telefoniert."}, sent, "", ""},
        {{"Bis 15.03.2025 ist das Büro geschlossen."}, sent, "", ""},
        // Two different dates: no deadline, the first sentence as evidence.
        {{twoDates1, twoDates2}, sent, "", twoDates1},
        // The same date twice: that date, the later sentence.
        {{twoDates1, "Bitte bis 01.04.2025 zahlen."}, sent, "2025-04-01", "Bitte bis 01.04.2025 zahlen."},
        // Two dates and no fallback: the first sentence with a lead-in and a request, excluded or not.
        {{"Gruß", excluded, "Bitte bis 01.04.2025 zahlen.", "Bitte bis 02.04.2025 antworten."},
         sent,
         "",
         excluded},
        {{"Bitte bis 1.1.1999 zahlen."}, sent, "", ""},
        {{"Bitte bis 1.1.2101 zahlen."}, sent, "", ""},
        {{"Bitte bis 15.3. zahlen."}, sent, "", ""},
        {{"Frist 30.06.2025: Steuererklärung"},
         std::nullopt,
         "2025-06-30",
         "Frist 30.06.2025: Steuererklärung"},
        {{"Spätestens nächste Woche zahlen."}, sent, "", "Spätestens nächste Woche zahlen."},
        {{"Bitte bis bald, spätestens bis zum 3.4.2025."},
         sent,
         "2025-04-03",
         "Bitte bis bald, spätestens bis zum 3.4.2025."},
        {{"Bitte bis 01.04.2025 auf DE89 3704 0044 0532 0130 00 überweisen."},
         sent,
         "2025-04-01",
         "Bitte bis 01.04.2025 auf [IBAN] überweisen."},
        {{}, sent, "", ""},
    };
    for (const auto& c : cases) {
        const DeadlineFinding got = detectDeadline(rules(), c.sentences, c.reference);
        // The last case has no sentences at all, so the failure message must not index the list
        // unchecked.
        EXPECT_EQ(got.deadline, c.deadline) << (c.sentences.empty() ? "" : c.sentences[0]);
        EXPECT_EQ(got.evidence, c.evidence) << (c.sentences.empty() ? "" : c.sentences[0]);
    }
}

TEST(DetectDeadline, LongEvidenceIsMaskedThenClippedAtACharacterBoundary) {
    // The link contains what looks like an IBAN. The link must be masked as a whole, not broken up
    // by an [IBAN] inside it.
    std::string sentence = "Bitte bis 01.04.2025 zahlen, siehe https://pay.example/DE89370400440532013000 ";
    // The padding makes the text too long to be kept whole. "Ü" takes two bytes, so a cut at a
    // fixed byte count could fall inside a character.
    while (sentence.size() < 600)
        sentence += "Überweisung ";
    const DeadlineFinding got = detectDeadline(rules(), std::vector<std::string>{sentence}, std::nullopt);
    EXPECT_EQ(got.deadline, "2025-04-01");
    EXPECT_LE(got.evidence.size(), kEvidenceLimit);
    // A UTF-8 character has at most 4 bytes, so stepping back to its start costs at most 3. The
    // bound also proves the order: masking shortens the 42-byte link to 6, and clipping before
    // masking would leave the evidence about 36 bytes under the limit.
    EXPECT_GE(got.evidence.size(), kEvidenceLimit - 3);
    EXPECT_TRUE(utf8::isValid(got.evidence));
    EXPECT_TRUE(got.evidence.starts_with("Bitte bis 01.04.2025 zahlen, siehe [Link] Überweisung"));
}

} // namespace
} // namespace qh
