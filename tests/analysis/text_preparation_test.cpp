/*
 * Checks the steps that turn a raw mail body into text fit for matching, each on its own.
 * relevantLines picks and cleans the lines worth reading, splitSentences cuts such lines into
 * sentences, redact replaces links and account numbers with placeholders, and trimSpace strips
 * white space at both ends. The first three take their patterns from the shared rules(), so a
 * change in the rule tables can alter results here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/analysis/internal/text_preparation.hpp"
#include "tests/analysis/rules_fixture.hpp"

namespace qh {
namespace {

using test::rules;
using Lines = std::vector<std::string>;

TEST(RelevantLines, Cases) {
    struct Case {
        std::string name;
        std::string body;
        Lines expected;
    };
    // Position decides what a quote or closing formula does: before the first kept line it is
    // skipped, after one it ends the scan. Characters are treated in two ways: tabs and Unicode
    // spaces collapse into one space, while a lone CR, other controls and format characters vanish
    // and leave the neighbours joined, as in "abcde". Literals such as "a\xFF" "b" are split
    // because a hex escape would otherwise swallow the following "b" as another digit.
    const Case cases[] = {
        {"closing formula ends the scan (CR LF)",
         "Hallo Anna,\r\n\r\nbitte senden Sie uns den Nachweis.\r\n\r\nMit freundlichen Grüßen\r\nBen",
         {"Hallo Anna,", "bitte senden Sie uns den Nachweis."}},
        {"leading quotes skipped, later quote ends",
         "> Alte Frage\n> noch alt\nNeue Antwort\n> zitiert\nnicht mehr gelesen",
         {"Neue Antwort"}},
        {"signature separator with trailing space", "Text\n-- \nMax Muster", {"Text"}},
        {"original message line", "Kurz\n-----Ursprüngliche Nachricht-----\nVon: x", {"Kurz"}},
        {"forwarded line", "Siehe unten\n---------- Forwarded message ---------\nFrom: y", {"Siehe unten"}},
        {"reply header with colon ends",
         "Danke!\nAm 12.03.2025 um 09:14 schrieb Anna Berg:\n> x",
         {"Danke!"}},
        {"reply header without colon is kept",
         "Danke!\nAm 12.03.2025 um 09:14 schrieb Anna Berg\nweiter",
         {"Danke!", "Am 12.03.2025 um 09:14 schrieb Anna Berg", "weiter"}},
        {"closing formula with name on the same line",
         "Gut.\nMit freundlichen Grüßen Ben Krause\nx",
         {"Gut."}},
        {"closing formula before any kept line is skipped",
         "Viele Grüße\nDer eigentliche Text",
         {"Der eigentliche Text"}},
        {"blank-looking lines ignored", "A\n \u00A0\t\u200B \n\u3000\nB", {"A", "B"}},
        {"white space collapsed and trimmed", "  a \t b\u2003\u2003c\u202F ", {"a b c"}},
        {"soft hyphen joins the word", "Ab\u00ADteilung und Zero\u200Bwidth", {"Abteilung und Zerowidth"}},
        {"controls and format characters deleted, lone CR does not break",
         "\uFEFFa\rb\x01"
         "c\u0085d\u202Ee",
         {"abcde"}},
        {"line and paragraph separators are spaces", "a\u2028b\u2029c", {"a b c"}},
        {"invalid bytes read as U+FFFD",
         "a\xFF"
         "b",
         {"a\uFFFD"
          "b"}},
        {"empty body", "", {}},
        {"only quoted text", "> a\n> b\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relevantLines(rules(), c.body), c.expected) << c.name;
}

TEST(SplitSentences, Cases) {
    struct Case {
        Lines lines;
        Lines expected;
    };
    // A break needs an end mark, a space and then a capital letter, so "EUR. bitte" and "Ende. 2."
    // stay together. No abbreviation is spared, which is why "Dr." stands alone. Each line also
    // ends its sentence, with or without a full stop.
    const Case cases[] = {
        {{"Der Termin ist am 3.4.2025. Danach ist keine Anmeldung mehr möglich."},
         {"Der Termin ist am 3.4.2025.", "Danach ist keine Anmeldung mehr möglich."}},
        {{"Preis 3.50 EUR. bitte zahlen"}, {"Preis 3.50 EUR. bitte zahlen"}},
        {{"Dr. Müller kommt morgen."}, {"Dr.", "Müller kommt morgen."}},
        {{"Wirklich?! Ja. Übermorgen geht es los."}, {"Wirklich?!", "Ja.", "Übermorgen geht es los."}},
        {{"Ende. 2. Teil"}, {"Ende. 2.", "Teil"}},
        {{"Erste Zeile ohne Punkt", "Zweite. Dritte"}, {"Erste Zeile ohne Punkt", "Zweite.", "Dritte"}},
        // A long-form date keeps its sentence together.
        {{"Bitte zahlen Sie bis zum 15. März 2025. Danke."},
         {"Bitte zahlen Sie bis zum 15. März 2025.", "Danke."}},
        {{"Die Frist endet am 1. Maerz 2026."}, {"Die Frist endet am 1. Maerz 2026."}},
        {{"Am 3. MÄRZ, sonst nicht."}, {"Am 3. MÄRZ, sonst nicht."}},
        {{"Termin am 3. Mai"}, {"Termin am 3. Mai"}},
        {{"Ab 15. Juni. Dann Pause."}, {"Ab 15. Juni.", "Dann Pause."}},
        // ... but only after a day number of one or two digits, before a whole month name.
        {{"Seit 2010. März kommt."}, {"Seit 2010.", "März kommt."}},
        {{"Heft 123. Juni"}, {"Heft 123.", "Juni"}},
        {{"Am 3. Mainz besuchen."}, {"Am 3.", "Mainz besuchen."}},
        {{"Kapitel 3! März kommt."}, {"Kapitel 3!", "März kommt."}},
        {{"Nur 3. Ja. 4. April"}, {"Nur 3.", "Ja. 4. April"}},
        {{}, {}},
    };
    // The label falls back to "" because lines[0] does not exist in the case without lines.
    for (const auto& c : cases)
        EXPECT_EQ(splitSentences(rules(), c.lines), c.expected) << (c.lines.empty() ? "" : c.lines[0]);
}

TEST(Redact, Cases) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A link runs to the next white space and takes ")." with it, whereas an account number leaves
    // its full stop standing. An account number inside a link disappears with the link. Lower-case
    // letters, or a letter or digit directly in front, keep a number from being replaced.
    const Case cases[] = {
        {"Siehe HTTPS://EXAMPLE.ORG/A).", "Siehe [Link]"},
        {"Mehr unter http://x.example/p?q=1 und https://y.example", "Mehr unter [Link] und [Link]"},
        {"XY12 3456 7890 1234 56", "[IBAN]"},
        {"XY1234567890123456", "[IBAN]"},
        {"Konto DE89 3704 0044 0532 0130 00.", "Konto [IBAN]."},
        {"xy12 3456 7890 1234 56", "xy12 3456 7890 1234 56"},
        {"AXY12 3456 7890 1234 56", "AXY12 3456 7890 1234 56"},
        {"1XY12 3456 7890 1234 56", "1XY12 3456 7890 1234 56"},
        {"https://bank.example/DE89370400440532013000 und DE89370400440532013000", "[Link] und [IBAN]"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redact(rules(), c.text), c.expected) << c.text;
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
    // These spaces take two and three bytes in UTF-8, so each must be removed as a whole
    // character; the space between "a" and "b" stays.
    EXPECT_EQ(trimSpace("\u00A0 a b \u3000\t"), "a b");
    EXPECT_EQ(trimSpace(" \u2003 "), "");
    EXPECT_EQ(trimSpace("ä"), "ä");
    EXPECT_EQ(trimSpace("x\xE2\x80"), "x\xE2\x80"); // a cut character is not white space
}

} // namespace
} // namespace qh
