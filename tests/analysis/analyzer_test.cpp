/*
 * Checks analyzeMessage from end to end: a subject, a body and up to two times go in through the
 * analyze helper, and the fields of the resulting Brief are compared. All tests use the shared
 * rule tables from rules(), so a changed rule word or rule order can break several of them.
 * Expected texts are compared byte for byte, umlauts and masks included. The tests keep no state
 * between them and can run in any order.
 */
#include <string>

#include <gtest/gtest.h>

#include "tests/analysis/rules_fixture.hpp"

namespace qh {
namespace {

using test::rules;

// The times come in order of preference, sentDate before date. Tests that do not care about time
// get a fixed sentDate, so relative words never depend on the clock of the machine.
Brief analyze(std::string subject, std::string body, std::string sentDate = "2025-03-14T23:30:00+01:00",
              std::string date = "") {
    Message message;
    message.subject = std::move(subject);
    message.body = std::move(body);
    message.sentDate = std::move(sentDate);
    message.date = std::move(date);
    return analyzeMessage(rules(), message);
}

TEST(Analyzer, EmptyBodyIsJudgedBySubjectAlone) {
    const Brief brief = analyze("Mahnung", "");
    EXPECT_EQ(brief.category, "finanzen");
    EXPECT_EQ(brief.action, "Zahlung und Angaben prüfen");
    EXPECT_EQ(brief.status, "open");
    EXPECT_EQ(brief.excerpt, "");
    EXPECT_EQ(brief.summary, kNoSummary);

    // The subject is searched for deadlines too, and then serves whole as the evidence.
    const Brief subjectDeadline = analyze("Frist 30.06.2025: Steuererklärung", "");
    EXPECT_EQ(subjectDeadline.deadline, "2025-06-30");
    EXPECT_EQ(subjectDeadline.evidence, "Frist 30.06.2025: Steuererklärung");
    EXPECT_EQ(subjectDeadline.action, kDeadlineAction);

    // Compares the whole Brief, so a field that should stay empty but gets filled fails here as
    // well.
    const Brief nothing = analyze("", "");
    EXPECT_EQ(nothing, (Brief{"privat", std::string(kNoSummary), "", "", "", "", "info"}));
}

TEST(Analyzer, CategoryScoring) {
    struct Case {
        std::string subject, body, category;
    };
    // A hit in the subject scores 5 and one in the body 2, so "Projekt" in both gives 5 + 2 = 7.
    // In the second row both categories stand at 2 and the order of the rules decides. Words must
    // match whole: "uni" inside "Juni" does not count, not even in "Juni-Anfang", while the hyphen
    // in "Uni-Bibliothek" does end the word.
    const Case cases[] = {
        {"Ihre Rechnung", "Zum Projekt Alpha liegen die Zahlen vor.", "finanzen"}, // 5 against 2
        {"Hallo", "Das Paket ist da. Die Rechnung liegt bei.", "einkauf"},         // tie: earlier rule wins
        {"Projekt Alpha", "Die Rechnung folgt.", "beruf"},
        {"Projekt", "Projekt und Rechnung", "beruf"}, // 7 beats 2
        {"Wir sehen uns im Juni wieder.", "Wir sehen uns im Juni wieder.", "privat"},
        {"Neues aus der Uni-Bibliothek", "", "studium"},
        {"Gruß", "Treffen an der Uni Bonn", "studium"},
        {"Termin im Juni", "Ab Juni-Anfang geöffnet.", "privat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analyze(c.subject, c.body).category, c.category) << c.subject;
}

TEST(Analyzer, Actions) {
    struct Case {
        std::string subject, body, action, status;
    };
    // Subject and body never join into one sentence, which is why "Bitte" in the subject and
    // "überweisen" in the body give no action. The last row shows urgency winning over the request
    // to call back.
    const Case cases[] = {
        // Rules 3 and 4 both match; the earlier rule wins.
        {"Info", "Bitte überweisen Sie den Betrag und bestätigen Sie den Eingang.",
         "Zahlung und Angaben prüfen", "open"},
        {"Vertrag", "Die Unterschrift fehlt noch.", "Angeforderte Unterschrift prüfen", "open"},
        {"Kündigung Ihres Vertrags", "", "Vorgang im Original prüfen", "open"},
        // A rule's words must lie within one sentence.
        {"Info", "Bitte beachten Sie die Hinweise. Wir müssen überweisen lassen.", "", "info"},
        {"Bitte", "überweisen Sie den Betrag.", "", "info"},
        // Only a deadline: the deadline action.
        {"Hinweis", "Frist: 01.04.2025.", std::string(kDeadlineAction), "open"},
        {"Wasserschaden", "Achtung, Wasser läuft gerade in den Keller. Bitte zurückrufen.",
         std::string(kUrgentAction), "urgent"},
    };
    for (const auto& c : cases) {
        const Brief brief = analyze(c.subject, c.body);
        EXPECT_EQ(brief.action, c.action) << c.body;
        EXPECT_EQ(brief.status, c.status) << c.body;
    }
    // Dates with dots are read day first: 01.04. is the first of April, not the fourth of January.
    EXPECT_EQ(analyze("Hinweis", "Frist: 01.04.2025.").deadline, "2025-04-01");
}

TEST(Analyzer, SecurityWarningKeepsDeadline) {
    // The warning takes over status and action, although the sentence also asks for a payment by a
    // date. Deadline and evidence must survive that, so the reader still sees the date.
    const Brief brief = analyze("Neue Bankverbindung",
                                "Bitte überweisen Sie den Betrag bis zum 15.04.2025 auf das neue Konto.");
    EXPECT_EQ(brief.status, "urgent");
    EXPECT_EQ(brief.action, kSecurityAction);
    EXPECT_EQ(brief.deadline, "2025-04-15");
    EXPECT_EQ(brief.evidence, "Bitte überweisen Sie den Betrag bis zum 15.04.2025 auf das neue Konto.");
}

TEST(Analyzer, NoiseCountsInSubjectOrLastRelevantLineOnly) {
    // With "Abmelden" after these lines it is the last relevant line and the mail is routine. Put
    // before them, it no longer counts and the mail is merely info, unless the subject itself says
    // "Newsletter".
    const std::string offers = "Neue Angebote im Shop für den Frühling.\nAlle Preise gelten bis Sonntag.\n";
    EXPECT_EQ(analyze("Frühlingsangebote", offers + "Abmelden").status, "routine");
    EXPECT_EQ(analyze("Frühlingsangebote", "Abmelden\n" + offers).status, "info");
    EXPECT_EQ(analyze("Unser Newsletter", "Abmelden\n" + offers).status, "routine");
    // A newsletter that asks for something is open.
    EXPECT_EQ(analyze("Unser Newsletter", "Bitte bestätigen Sie Ihre Adresse.\nAbmelden").status, "open");
}

TEST(Analyzer, Summary) {
    // The greeting and "Kurz." (5 bytes) are passed over, the next two sentences are taken, and
    // the third is left out because two are the limit.
    EXPECT_EQ(analyze("x",
                      "Hallo Max,\nKurz.\nDie Unterlagen für den Antrag liegen bei.\nWir brauchen noch Ihre "
                      "Unterschrift.\nDas ist der dritte Satz.")
                  .summary,
              "Die Unterlagen für den Antrag liegen bei. Wir brauchen noch Ihre Unterschrift.");
    // A line that opens with a lower-case https link is passed over, while the upper-case one
    // stays and has its link masked.
    EXPECT_EQ(analyze("x",
                      "https://example.org/info ist die Seite mit allen Infos\nHTTPS://EXAMPLE.ORG/X ist "
                      "die zweite Seite mit Infos")
                  .summary,
              "[Link] ist die zweite Seite mit Infos");
    // The subject is never used to fill in for a missing summary, however long it is.
    EXPECT_EQ(analyze("Ein Betreff, der lang genug ist", "Hallo Anna,\nKurz.").summary, kNoSummary);
    // Every form of the formal greeting is passed over.
    for (std::string_view greeting :
         {"Sehr geehrte Frau Berg,", "Sehr geehrter Herr Berg,", "Sehr geehrtes Team,"})
        EXPECT_EQ(analyze("x", std::string(greeting) + "\nanbei die Unterlagen für den Antrag.").summary,
                  "anbei die Unterlagen für den Antrag.")
            << greeting;
    // A sentence of exactly 16 bytes counts, one of 15 does not.
    EXPECT_EQ(analyze("x", "Genau 15 Bytes.\nGenau 16 Bytes!!").summary, "Genau 16 Bytes!!");
}

TEST(Analyzer, ReferenceTime) {
    const std::string body = "Please reply by tomorrow.";
    // "Tomorrow" is counted from the day of the chosen time, here the 14th, which gives the 15th.
    // The lines below go through the fallback: an empty sentDate, one in the year 1 and one in
    // mail header format all give way to date, so the 20th leads to the 21st.
    EXPECT_EQ(analyze("x", body, "2025-03-14T23:30:00+01:00").deadline, "2025-03-15");
    EXPECT_EQ(analyze("x", body, "", "2025-03-14T23:30:00+01:00").deadline, "2025-03-15");
    EXPECT_EQ(analyze("x", body, "0001-01-01T00:00:00Z", "2025-03-20T08:00:00Z").deadline, "2025-03-21");
    EXPECT_EQ(analyze("x", body, "Fri, 14 Mar 2025 23:30:00 +0100", "2025-03-20T08:00:00Z").deadline,
              "2025-03-21");
    // Fractions of a second and offsets that are not whole hours are accepted.
    EXPECT_EQ(analyze("x", body, "2025-03-14T10:00:00.123456+05:30", "").deadline, "2025-03-15");
    // With no usable time the word cannot become a date, but the sentence is still kept as
    // evidence.
    const Brief none = analyze("x", body, "", "garbage");
    EXPECT_EQ(none.deadline, "");
    EXPECT_EQ(none.evidence, body);
}

TEST(Analyzer, LongFormDatesInTheBody) {
    const Brief frist = analyze("Hinweis", "Die Frist endet am 1. Maerz 2026.");
    EXPECT_EQ(frist.deadline, "2026-03-01");
    EXPECT_EQ(frist.evidence, "Die Frist endet am 1. Maerz 2026.");
    // The evidence shows where the sentence ends: the dot after "15" does not split it, the one
    // after the year does, and "Danke." stays out.
    const Brief zahlen = analyze("Hinweis", "Bitte zahlen Sie bis zum 15. März 2025. Danke.");
    EXPECT_EQ(zahlen.deadline, "2025-03-15");
    EXPECT_EQ(zahlen.evidence, "Bitte zahlen Sie bis zum 15. März 2025.");
    // A year before a month name still ends the sentence.
    EXPECT_EQ(analyze("x", "Seit 2010. März kommt gleich hier.").summary, "März kommt gleich hier.");
}

TEST(Analyzer, MasksStoredTextButMatchesUnmasked) {
    // The wording about a new IBAN must still raise the warning although the stored excerpt no
    // longer holds the number.
    const Brief brief = analyze(
        "Neue IBAN", "Unsere neue IBAN lautet DE89 3704 0044 0532 0130 00, siehe https://x.example/iban");
    EXPECT_EQ(brief.excerpt, "Unsere neue IBAN lautet [IBAN], siehe [Link]");
    EXPECT_EQ(brief.status, "urgent");
}

TEST(Analyzer, InvalidUtf8IsReadAsReplacementCharacter) {
    // \xFF can never occur in UTF-8, and \xC3 announces a second byte that the following space
    // cannot be. Only the bad byte is replaced and the space stays. That space also ends the hex
    // escape in the source; a "d" directly after it would be read as part of the number.
    const Brief brief = analyze("Rechnung \xFF", "Bitte zahlen Sie bis 01.04.2025 \xC3 danke.");
    EXPECT_EQ(brief.category, "finanzen");
    EXPECT_EQ(brief.deadline, "2025-04-01");
    EXPECT_EQ(brief.excerpt, "Bitte zahlen Sie bis 01.04.2025 \uFFFD danke.");
}

} // namespace
} // namespace qh
