/*
 * Pins down the compiled rule tables: every pattern source compiles, the rules stand in a fixed
 * order, and single patterns accept or reject short sample texts. Apart from the compile checks,
 * the tests read the one shared set of tables from rules(), which is built on first use and aborts
 * the program if it cannot be built. Samples are matched unanchored, so a pattern that rejects
 * text in mid-line must carry its own anchor or word boundary. Where several rules could match,
 * the earliest in the table decides.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/analysis/rules_fixture.hpp"

namespace qh {
namespace {

using test::rules;

TEST(RuleTables, EveryPatternCompiles) {
    const auto sources = analysisPatternSources();
    // Without this check an empty list would pass, as the loop below would have nothing to test.
    ASSERT_FALSE(sources.empty());
    for (const auto& source : sources) {
        auto compiled = compilePattern(source);
        // The message after << is built only when the check fails, so error() is not called on a
        // pattern that compiled.
        EXPECT_TRUE(compiled.has_value()) << source.name << ": " << compiled.error().describe();
    }
    auto tables = compileRuleTables();
    // Stops here on failure, because the two counts below dereference the result.
    ASSERT_TRUE(tables.has_value()) << tables.error().describe();
    EXPECT_EQ((*tables)->categoryRules.size(), 6u);
    EXPECT_EQ((*tables)->actionRules.size(), 5u);
}

TEST(RuleTables, BrokenPatternIsAnErrorNamingIt) {
    auto compiled = compilePattern({"broken", "(unclosed", PatternCase::Sensitive});
    ASSERT_FALSE(compiled.has_value());
    EXPECT_NE(compiled.error().describe().find("broken"), std::string::npos);
}

// Order is part of the behaviour: a first-match loop such as categoryMatching returns at the first
// hit, so moving a rule can change the answer for a text that fits two of them.
TEST(RuleTables, TableOrder) {
    std::vector<std::string_view> keys;
    for (const auto& rule : rules().categoryRules)
        keys.push_back(rule.key);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"versicherung", "studium", "reisen", "einkauf", "finanzen",
                                                   "beruf"}));
    std::vector<std::string_view> actions;
    for (const auto& rule : rules().actionRules)
        actions.push_back(rule.action);
    EXPECT_EQ(actions,
              (std::vector<std::string_view>{"Angeforderte Unterschrift prüfen",
                                             "Unterlagen und Abgabe prüfen", "Zahlung und Angaben prüfen",
                                             "Rückmeldung prüfen", "Vorgang im Original prüfen"}));
}

// Gives the key of the first rule in table order that matches, or "" for none. The returned view
// points into the shared tables, which live until the program ends.
std::string_view categoryMatching(std::string_view text) {
    for (const auto& rule : rules().categoryRules)
        if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), **rule.pattern)) return rule.key;
    return "";
}

TEST(RuleTables, CategoryVocabulary) {
    struct Case {
        std::string_view text;
        std::string_view firstRule; // the first rule in table order that matches, "" for none
    };
    // Word edges and case carry most of these samples. "Uni-Bibliothek" counts because a hyphen
    // ends the word "Uni", while "Union" runs on and matches nothing. "UNIVERSITÄT" and
    // "VERSANDBESTÄTIGUNG" show that case folding covers umlauts too.
    const Case cases[] = {
        {"Online Check-in ab heute", "reisen"},
        {"Check in am Schalter", "reisen"},
        {"your checkin is ready", "reisen"},
        {"Neue Öffnungszeiten der Uni-Bibliothek", "studium"},
        {"Grüße aus der Uni Bonn", "studium"},
        {"UNIVERSITÄT Hamburg", "studium"},
        {"Union Investment", ""},
        // "uni" must start a word: the month name does not count.
        {"Wir sehen uns im Juni wieder.", ""},
        {"Ab Juni-Anfang gilt das", ""},
        {"Kommunion am Sonntag", ""},
        {"MAHNUNG", "finanzen"},
        {"Abholung im Paketshop", "einkauf"},
        {"Projektleitung gesucht", "beruf"},
        {"Ihre Policen im Überblick", "versicherung"},
        {"Versicherungsschein anbei", "versicherung"},
        {"VERSANDBESTÄTIGUNG", "einkauf"},
        {"job interview on Monday", "beruf"},
        {"Seminarraum 3", "studium"},
        {"Liebe Grüße und bis bald", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(categoryMatching(c.text), c.firstRule) << c.text;
}

using PatternMember = std::unique_ptr<const re2::RE2> RuleTables::*;

TEST(RuleTables, SinglePatternSemantics) {
    struct Case {
        PatternMember pattern;
        std::string_view text;
        bool matches;
    };
    // Many samples come in pairs that differ in one detail. "--" is a separator but "-- Max" is
    // not, a reply header needs its final colon, and the closing formula counts at the start of a
    // line but not after "Wir senden Ihnen". "due date" matches where "dues" does not, yet
    // "Mussten" is enough for a request, so not every pattern demands a word end.
    const Case cases[] = {
        {&RuleTables::greeting, "Lieber Herr Berg,", true},
        {&RuleTables::greeting, "Hallo Anna,", true},
        {&RuleTables::greeting, "Sehr geehrte Frau Berg,", true},
        {&RuleTables::greeting, "Sehr geehrter Herr Berg,", true},
        {&RuleTables::greeting, "Sehr geehrtes Team,", true},
        {&RuleTables::greeting, "SEHR GEEHRTER HERR BERG", true},
        {&RuleTables::greeting, "Sehr geehrten Dank für Ihre Nachricht.",
         false}, // no word end after the form
        {&RuleTables::greeting, "Hinweis: bitte beachten Sie die Frist.", false},
        {&RuleTables::greeting, "Dies ist eine automatisch erzeugte Nachricht.", true},
        {&RuleTables::greeting, "Dies ist eine automatische Nachricht.", false},
        {&RuleTables::greeting, "view in browser", true},
        {&RuleTables::noise, "Zum Abmelden hier klicken", true},
        {&RuleTables::noise, "Out of Office: back Monday", true},
        {&RuleTables::quote, "> zitiert", true},
        {&RuleTables::quote, "--", true},
        {&RuleTables::quote, "-- Max", false},
        {&RuleTables::quote, "Am 12.03.2025 um 09:14 schrieb Anna Berg:", true},
        {&RuleTables::quote, "Am 12.03.2025 um 09:14 schrieb Anna Berg", false},
        {&RuleTables::quote, "On Tue, Mar 4, 2025 Bob wrote:", true},
        {&RuleTables::quote, "-----Ursprüngliche Nachricht-----", true},
        {&RuleTables::quote, "---------- Forwarded message ---------", true},
        {&RuleTables::quote, "Mit freundlichen Grüßen Ben Krause", true},
        {&RuleTables::quote, "MIT FREUNDLICHEN GRÜẞEN", true},
        {&RuleTables::quote, "Wir senden Ihnen mit freundlichen Grüßen", false},
        {&RuleTables::request, "Mussten wir", true},
        {&RuleTables::request, "payment received", true},
        {&RuleTables::deadlineWord, "due date", true},
        {&RuleTables::deadlineWord, "dues", false},
        {&RuleTables::noDeadline, "Ihr Paket wird morgen zugestellt", true},
        {&RuleTables::noDeadline, "Es gibt keine feste Frist", true},
        {&RuleTables::relativeDay, "morgen.", true},
        {&RuleTables::relativeDay, "Morgenstund", false},
        {&RuleTables::relativeDay, "ÜBERMORGEN", true},
    };
    for (const auto& c : cases) {
        const re2::RE2& pattern = *(rules().*(c.pattern));
        EXPECT_EQ(RE2::PartialMatch(re2::StringPiece(c.text.data(), c.text.size()), pattern), c.matches)
            << pattern.pattern() << " on '" << c.text << "'";
    }
    // The two alerts, compiled on their own only when first used.
    struct AlertCase {
        std::unique_ptr<const LazyPattern> RuleTables::*pattern;
        std::string_view text;
        bool matches;
    };
    // Single words are not enough here: "Neue Bankverbindung" raises the alert, but "neue" and
    // "Bankverbindung" with other words between them do not, and "dringend" needs more than a
    // colon and a callback.
    const AlertCase alertCases[] = {
        {&RuleTables::security, "unusual sign-in detected", true},
        {&RuleTables::security, "Unusual sign in detected", true},
        {&RuleTables::security, "GEÄNDERTE IBAN", true},
        {&RuleTables::security, "Neue Bankverbindung ab Mai", true},
        {&RuleTables::security, "neue Adresse und eine andere Bankverbindung", false},
        {&RuleTables::urgent, "Akuter Notfall im Keller", true},
        {&RuleTables::urgent, "Wasser läuft gerade aus der Decke", true},
        {&RuleTables::urgent, "dringende Handlung nötig", true},
        {&RuleTables::urgent, "dringend: Rückruf", false},
    };
    for (const auto& c : alertCases) {
        // The first dereference opens the unique_ptr, the second asks the LazyPattern for its RE2;
        // the plain patterns above need only one.
        const re2::RE2& pattern = **(rules().*(c.pattern));
        EXPECT_EQ(RE2::PartialMatch(re2::StringPiece(c.text.data(), c.text.size()), pattern), c.matches)
            << pattern.pattern() << " on '" << c.text << "'";
    }
}

TEST(RuleTables, GreetingAllowsAtMostEightyOneCharactersAfterTheWord) {
    // After "Hallo" come one space, 79 letters and the comma, 81 characters in all. The next
    // string has one letter more, makes 82 and must fail.
    const std::string at = "Hallo " + std::string(79, 'x') + ",";
    const std::string past = "Hallo " + std::string(80, 'x') + ",";
    EXPECT_TRUE(RE2::PartialMatch(at, *rules().greeting));
    EXPECT_FALSE(RE2::PartialMatch(past, *rules().greeting));
    // Repetition counts characters, not bytes.
    const std::string umlauts = "Hallo " + [] {
        std::string s;
        // 79 umlauts take 158 bytes, so a limit counted in bytes would reject this text.
        for (int i = 0; i < 79; ++i)
            s += "ä";
        return s;
    }() + "!";
    // Only 21 characters follow "Hallo" here, so the length cannot be what makes it fail.
    EXPECT_FALSE(RE2::PartialMatch("Hallo" + std::string(20, 'x') + ",", *rules().greeting)); // no word end
    EXPECT_TRUE(RE2::PartialMatch(umlauts, *rules().greeting));
}

TEST(RuleTables, LeadInAbsorbsDashAndSpace) {
    for (std::string_view text : {"fällig – 2025-04-01", "Fällig: 2025-04-01", "fällig -2025-04-01"}) {
        re2::StringPiece match;
        ASSERT_TRUE(rules().deadlineLead->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(),
                                                RE2::UNANCHORED, &match, 1))
            << text;
        // The view runs from the end of the match to the terminating zero, so the samples must be
        // string literals. It must begin exactly at the date: a lead that left a dash or space
        // behind would show up here.
        EXPECT_EQ(std::string_view(match.data() + match.size()), "2025-04-01") << text;
    }
}

} // namespace
} // namespace qh
