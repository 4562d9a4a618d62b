// The everyday wordings the rules read: security warnings, requests in
// du-form, deadline lead-ins, categories, abbreviations and greetings, and
// deadlines counted from the message's date. Each case names the wording;
// the near misses next to them guard against false hits.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/analysis/deadline.hpp"
#include "core/analysis/internal/calendar_days.hpp"
#include "core/analysis/internal/text_preparation.hpp"
#include "tests/analysis/everyday_set.hpp"
#include "tests/analysis/rules_fixture.hpp"

namespace qh {
namespace {

using test::rules;

// Tuesday, 8 December 2026, 20:00 at +01:00.
constexpr std::string_view kTuesday = "2026-12-08T20:00:00+01:00";

// The receive time stays unset here, so a relative wording such as "bis Freitag" is counted from
// sentDate, by default Tuesday, 8 December 2026. The strings are taken by value and moved into the
// message, so callers can pass literals and temporaries alike.
Brief analyze(std::string subject, std::string body, std::string sentDate = std::string(kTuesday)) {
    Message message;
    message.subject = std::move(subject);
    message.body = std::move(body);
    message.sentDate = std::move(sentDate);
    return analyzeMessage(rules(), message);
}

// Both lists run under the same subject, "Hinweis", so a difference in status can come from the
// body alone.
TEST(EverydayWording, SecurityWarningsInTheirUsualForms) {
    const std::string warnings[] = {
        "Ihre Bankverbindung wurde geändert.",
        "Bitte beachten Sie, dass sich unsere Bankverbindung geändert hat.",
        "The bank details for payouts on your account were changed today.",
        "Ihr Online-Banking wurde auf einem unbekannten Gerät angemeldet.",
        "Wir haben eine Anmeldung bei deinem Konto von einem neuen Standort festgestellt.",
        "Für Ihr Konto wurde ein neues Gerät für das TAN-Verfahren registriert.",
        "New sign-in to your account from Windows.",
        "Aus Sicherheitsgründen haben wir Ihr Kundenkonto vorübergehend gesperrt.",
        "Your account has been temporarily restricted.",
        "Your mailbox will be suspended within 24 hours.",
        "If you don't recognise this payment, freeze your card.",
    };
    // The status alone would not show why a mail is urgent; the action checked beside it ties the
    // result to the security wording.
    for (const std::string& body : warnings) {
        const Brief brief = analyze("Hinweis", body);
        EXPECT_EQ(brief.status, kStatusUrgent) << body;
        EXPECT_EQ(brief.action, kSecurityAction) << body;
    }
    // These sentences share words with the warnings above, such as "Bankverbindung", "Gerät",
    // "Anmeldung", "gesperrt" and "account", so a rule that went by one such word alone would fail
    // here.
    const std::string ordinary[] = {
        "Bitte teilen Sie uns Änderungen Ihrer Bankverbindung rechtzeitig mit.",
        "Ihre neue Kreditkarte wurde heute versendet.",
        "Du hast ein neues Passwort angefordert. Der Link ist 30 Minuten gültig.",
        "Ihr neues Gerät ist unterwegs und kommt am Freitag.",
        "Die Anmeldung zum Kurs ist ab sofort freigeschaltet.",
        "Die Straße ist wegen Bauarbeiten gesperrt.",
        "Your account manager will call you next week.",
    };
    // Urgent is the one status ruled out. A sentence here may still ask for something, as the
    // first one does, and get another status.
    for (const std::string& body : ordinary)
        EXPECT_NE(analyze("Hinweis", body).status, kStatusUrgent) << body;
}

// An empty action means that no request to the reader was found. The action is compared as its
// exact German label, so rewording a label in the rules breaks these cases too.
TEST(EverydayWording, RequestsInDuFormAndCommonVerbs) {
    struct Case {
        std::string body;
        // A view is enough because the expected labels are string literals, which live as long as
        // the program.
        std::string_view action;
    };
    // Some cases also fix which action wins. "Please sign it and return it by Friday." asks for
    // two things and expects the signature label, while "unterschrieben zurücksenden" mentions
    // signing but expects the label for documents.
    const Case cases[] = {
        {"Gib mir bis Donnerstag Bescheid, ob ihr kommt.", "Rückmeldung prüfen"},
        {"Bitte geben Sie uns Bescheid, ob der Termin passt.", "Rückmeldung prüfen"},
        {"Bitte vereinbaren Sie einen Termin zur Abholung.", "Rückmeldung prüfen"},
        {"Let me know by tomorrow so I can book a table.", "Rückmeldung prüfen"},
        {"Überweise die 96 EUR bitte auf das Vereinskonto.", "Zahlung und Angaben prüfen"},
        {"Der Betrag ist innerhalb von 14 Tagen zu zahlen.", "Zahlung und Angaben prüfen"},
        {"Payment is due within 14 days.", "Zahlung und Angaben prüfen"},
        {"Bitte die Erklärung unterschrieben zurücksenden.", "Unterlagen und Abgabe prüfen"},
        {"Senden Sie uns diese bitte bis Montag zu.", "Unterlagen und Abgabe prüfen"},
        {"Please sign it and return it by Friday.", "Angeforderte Unterschrift prüfen"},
        // Not a request of the reader.
        {"Wir überweisen Ihnen den Betrag in den nächsten Tagen.", ""},
        {"Ich habe gestern mit ihm gesprochen.", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analyze("Info", c.body).action, c.action) << c.body;
}

// The body is empty in these cases, so the category has to come from the subject.
TEST(EverydayWording, CategoriesOfEverydayMail) {
    struct Case {
        std::string subject;
        std::string_view category;
    };
    // The near misses at the end hold a category word inside a longer one: "forderung" in
    // "Anforderungen", "flug" in "Ausflug", "zug" in "Zugang" and "steuer" in "Steuerung".
    // Matching without regard to word limits would file them under finanzen or reisen.
    const Case cases[] = {
        {"Forderung Aktenzeichen 44-1987/26", "finanzen"},
        {"Nordmark Inkasso: offener Betrag", "finanzen"},
        {"Mieterhöhung zum 01.03.2027", "finanzen"},
        {"Nebenkostenabrechnung 2025", "finanzen"},
        {"Ihre Steuererklärung 2025", "finanzen"},
        {"Kfz-Steuer", "finanzen"},
        {"Neuer Kontoauszug im Online-Banking", "finanzen"},
        {"Dein Abo endet bald", "finanzen"},
        {"Invoice INV-20931", "finanzen"},
        {"Receipt for your payment", "finanzen"},
        {"Flugänderung zu Ihrer Buchung", "reisen"},
        {"Ihr Zug fällt aus", "reisen"},
        {"Buchungsbestätigung Ferienwohnung Seeblick", "reisen"},
        {"Your flight to Porto", "reisen"},
        {"Booking confirmed", "reisen"},
        // Near misses: a word inside another word.
        {"Anforderungen an das Projekt", "beruf"},
        {"Ausflug der Klasse 3b", "privat"},
        {"Zugang zum Portal", "privat"},
        {"Alle Räume müssen zugänglich sein", "privat"},
        {"Neue Steuerung für die Heizung", "privat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analyze(c.subject, "").category, c.category) << c.subject;
}

// Sentences go straight to detectDeadline, one per call, without passing through the sentence
// splitting. The full stop in "15. Februar" or "20.12. an mich" therefore cannot cut a date apart
// before it is read.
TEST(EverydayWording, DeadlineLeadInsAndDateForms) {
    struct Case {
        std::string sentence;
        // The date as YYYY-MM-DD, or empty when the sentence must yield no deadline.
        std::string deadline;
    };
    // For dates without a year, counted from 8 December 2026: "20.12." is still ahead and stays in
    // 2026, whereas "10.01." has already passed in 2026 and so becomes 2027-01-10.
    const Case cases[] = {
        {"Bitte zahlen Sie spätestens am 22.12.2026.", "2026-12-22"},
        {"Der Betrag ist fällig am 15.12.2026.", "2026-12-15"},
        {"Die Frist endet am 15. Februar 2027.", "2027-02-15"},
        {"Die Rückmeldefrist endet am 15. Februar 2027.", "2027-02-15"},
        {"Bitte überweisen Sie bis Montag, 11. Januar 2027.", "2027-01-11"},
        {"Bitte antworten Sie bis Freitag, den 18.12.2026.", "2026-12-18"},
        {"Please make payment no later than 18 December 2026.", "2026-12-18"},
        {"Please return it by 20 December 2026.", "2026-12-20"},
        {"Please reply by December 20, 2026.", "2026-12-20"},
        {"Your papers are due on 15th January 2027.", "2027-01-15"},
        {"Please send the form by Monday, 4 January 2027.", "2027-01-04"},
        // No year: the next such date on or after the message's date.
        {"Tauschwünsche bitte bis 20.12. an mich.", "2026-12-20"},
        {"Sagt mir bitte bis zum 10.01. Bescheid.", "2027-01-10"},
        {"Please reply by 20 December.", "2026-12-20"},
        // A range or an absence notice is no deadline.
        {"Bitte beachten Sie: die Praxis ist vom 24.12. bis 01.01. geschlossen.", ""},
        {"Ich bin bis zum 04.01.2027 nicht im Büro, bitte wenden Sie sich an Frau Albers.", ""},
        {"Bitte beachten: vom 14. August bis 21. August 2027 ist gebucht.", ""},
        // A number before "bis" that is no date keeps the lead-in.
        {"Bitte Rechnung 4471 bis 15.12.2026 zahlen.", "2026-12-15"},
        // A date elsewhere in the sentence is still no deadline.
        {"Bitte bringen Sie zum Termin am 16.12.2026 Ihre Karte mit.", ""},
    };
    // The dates without a year depend on this reference; moving kTuesday past 20 December would
    // change their expected years.
    const auto reference = parseRfc3339(kTuesday);
    for (const Case& c : cases)
        EXPECT_EQ(detectDeadline(rules(), std::vector<std::string>{c.sentence}, reference).deadline,
                  c.deadline)
            << c.sentence;
}

// The reference is the Tuesday again, so every relative date in the table can be worked out by
// hand from 8 December 2026.
TEST(EverydayWording, DeadlinesCountedFromTheMessagesDate) {
    struct Case {
        // A list, because some cases spread their dates over two sentences to show how the
        // findings are combined.
        std::vector<std::string> sentences;
        std::string deadline;
    };
    // Worked from 8 December: 14 days give the 22nd; 30 days pass the month's 31 days and give 7
    // January; a month keeps the day and gives 8 January. "Ende Februar" and "Ende November" both
    // mean 2027, since those month ends have already passed in 2026. "Ende der Woche" is the
    // Friday, not the Sunday.
    const Case cases[] = {
        {{"Bitte überweisen Sie den Betrag innerhalb von 14 Tagen."}, "2026-12-22"},
        {{"Bitte vereinbaren Sie innerhalb von zwei Wochen einen Termin."}, "2026-12-22"},
        {{"Bitte reichen Sie diesen innerhalb eines Monats ein."}, "2027-01-08"},
        {{"Bitte melden Sie sich binnen einer Woche."}, "2026-12-15"},
        {{"Payment is due within 30 days."}, "2027-01-07"},
        {{"Bitte zahlen Sie in den nächsten 7 Tagen."}, "2026-12-15"},
        {{"Gib mir bis Freitag Bescheid."}, "2026-12-11"},
        {{"Please send me your numbers by Friday."}, "2026-12-11"},
        {{"Bitte antworte bis Dienstag."}, "2026-12-15"}, // the same weekday means next week
        {{"Bitte antworte bis kommenden Montag."}, "2026-12-14"},
        {{"Überweis mir bitte bis Ende der Woche deinen Anteil."}, "2026-12-11"},
        {{"Bitte tragt euch bis Ende des Monats ein."}, "2026-12-31"},
        {{"Schicken Sie uns bitte die Belege bis Ende Februar."}, "2027-02-28"},
        {{"Bitte bis Ende November zahlen."}, "2027-11-30"},
        {{"Kannst du mir bis morgen Bescheid geben?"}, "2026-12-09"},
        {{"Bitte ruf mich bis heute Abend zurück."}, "2026-12-08"},
        // An explicit date in the same sentence wins over a relative form.
        {{"Bitte bis Freitag antworten, spätestens aber bis zum 14.12.2026."}, "2026-12-14"},
        {{"Bitte zahlen Sie innerhalb von 14 Tagen, spätestens bis 31.12.2026."}, "2026-12-31"},
        // In different sentences, two different dates give none.
        {{"Bitte bis Freitag antworten.", "Die Frist endet am 14.12.2026."}, ""},
        // No date stated: none.
        {{"Bitte antworten Sie bald."}, ""},
        {{"Bitte antworten Sie innerhalb weniger Tage."}, ""},
        // The same relative date twice is that date.
        {{"Bitte bis Freitag antworten.", "Gib mir bis Freitag Bescheid."}, "2026-12-11"},
    };
    const auto reference = parseRfc3339(kTuesday);
    for (const Case& c : cases)
        EXPECT_EQ(detectDeadline(rules(), c.sentences, reference).deadline, c.deadline) << c.sentences[0];
    // Without a send or receive time, nothing is counted.
    for (const Case& c : cases) {
        // An explicit date needs no reference and would still be found, so such cases are left out
        // of this loop. The search reads the first sentence alone.
        const bool statesADate = c.sentences[0].find(".2026") != std::string::npos;
        // Cases with several sentences are skipped by their number. One of them has its explicit
        // date in the second sentence, where the search above does not look, and without a
        // reference that date would stand alone.
        if (c.sentences.size() > 1 || statesADate) continue;
        // The expected value is the empty string and not c.deadline, because the table holds the
        // results counted from the Tuesday.
        EXPECT_EQ(detectDeadline(rules(), c.sentences, std::nullopt).deadline, "") << c.sentences[0];
    }
}

// The message is built by hand because the analyze helper would fill in a send time. With sentDate
// unset, the receive time is the sole reference.
TEST(EverydayWording, RelativeDeadlineComesFromTheReceiveTimeWhenTheSendTimeIsMissing) {
    Message message;
    message.subject = "Frage";
    message.body = "Bitte antworte bis Freitag.";
    message.date = "2027-03-02T17:10:00Z"; // a Tuesday
    // From Tuesday, 2 March 2027, the next Friday is three days on, the 5th.
    EXPECT_EQ(analyzeMessage(rules(), message).deadline, "2027-03-05");
    // With both times empty, "bis Freitag" has nothing to be counted from and the deadline must
    // vanish rather than fall back to today's date.
    message.date.clear();
    EXPECT_EQ(analyzeMessage(rules(), message).deadline, "");
}

// Checks the date helpers without any text around them, so a failure here points to the arithmetic
// and not to a wording rule.
TEST(EverydayWording, CalendarArithmetic) {
    // A day that the target month lacks is drawn back to that month's last day: 31 January becomes
    // 28 February, or the 29th in the leap year 2028 below.
    EXPECT_EQ(addMonths({2027, 1, 31}, 1), (CalendarDate{2027, 2, 28}));
    EXPECT_EQ(addMonths({2028, 1, 31}, 1), (CalendarDate{2028, 2, 29}));
    EXPECT_EQ(addMonths({2026, 12, 4}, 1), (CalendarDate{2027, 1, 4}));
    // Weekdays count from Monday as 0, which makes Friday 4. nextWeekday below takes the same
    // numbering.
    EXPECT_EQ(weekdayOf({2026, 12, 18}), 4); // a Friday
    // The week ends on Friday here. A Friday is its own end of week, while Saturday the 19th
    // already belongs to the week ending on the 25th.
    EXPECT_EQ(endOfWeek({2026, 12, 18}), (CalendarDate{2026, 12, 18}));
    EXPECT_EQ(endOfWeek({2026, 12, 19}), (CalendarDate{2026, 12, 25}));
    // Asked for a Friday on a Friday, the result is a week later and not the same day, unlike
    // endOfWeek.
    EXPECT_EQ(nextWeekday({2026, 12, 18}, 4), (CalendarDate{2026, 12, 25}));
    EXPECT_EQ(endOfNamedMonth({2027, 1, 18}, 2), (CalendarDate{2027, 2, 28}));
    // The arguments after the date are month, then day. 10 January has passed by 15 December 2026,
    // so the year moves on; in the next check the starting day itself counts.
    EXPECT_EQ(nextDayMonth({2026, 12, 15}, 1, 10), (CalendarDate{2027, 1, 10}));
    EXPECT_EQ(nextDayMonth({2026, 12, 15}, 12, 15), (CalendarDate{2026, 12, 15}));
    EXPECT_EQ(nextDayMonth({2026, 3, 1}, 2, 29), std::nullopt); // no 29 February within a year
}

// Several cases put an upper-case word after the abbreviation, as in "ca. Zwanzig", because a full
// stop before an upper-case letter would otherwise be taken as the end of a sentence.
TEST(EverydayWording, AbbreviationsDoNotEndSentences) {
    struct Case {
        std::string line;
        std::vector<std::string> sentences;
    };
    const Case cases[] = {
        {"Die Wohnung kostet inkl. Endreinigung 980 EUR.",
         {"Die Wohnung kostet inkl. Endreinigung 980 EUR."}},
        {"Extras, z. B. Bettwäsche, buchen Sie ggf. Vor Ort.",
         {"Extras, z. B. Bettwäsche, buchen Sie ggf. Vor Ort."}},
        {"Es kommen ca. Zwanzig Gäste. Wir liefern am Montag bzw. Dienstag.",
         {"Es kommen ca. Zwanzig Gäste.", "Wir liefern am Montag bzw. Dienstag."}},
        {"Rechnung Nr. A-17 liegt bei. Danke.", {"Rechnung Nr. A-17 liegt bei.", "Danke."}},
        // Only whole words: "Spa." and "Akku." end their sentences.
        {"Wir waren im Spa. Danach Akku. Leer.", {"Wir waren im Spa.", "Danach Akku.", "Leer."}},
        // As the text preparation fixes it: "Dr." still ends a sentence.
        {"Dr. Müller kommt morgen.", {"Dr.", "Müller kommt morgen."}},
    };
    // The line goes in as one element, so a break in the result can come from the splitting alone.
    for (const Case& c : cases)
        EXPECT_EQ(splitSentences(rules(), std::vector<std::string>{c.line}), c.sentences) << c.line;
}

// The greetings run on past the name, with words such as "aus dem Büro Nord", so the whole line
// has to be recognised and not just its first words.
TEST(EverydayWording, GreetingsAreLeftOutOfTheSummary) {
    const std::string greetings[] = {"Guten Morgen liebe Eltern der Kita Sonnenblume,",
                                     "Guten Abend Frau Lindemann-Schulze,",
                                     "Moin zusammen aus dem Büro Nord,",
                                     "Servus beinand, ihr Lieben aus Rosenheim!",
                                     "Hey Jana und alle anderen Nachbarn,",
                                     "Hallo liebes Team der Buchhaltung,",
                                     "Hi Sven und Caro aus dem Vertrieb,"};
    // The greeting stands on its own line and the expected summary is exactly the next line, so
    // any part of the greeting left over fails the case.
    for (const std::string& greeting : greetings)
        EXPECT_EQ(analyze("Info", greeting + "\nDie Unterlagen für den Antrag liegen bei.").summary,
                  "Die Unterlagen für den Antrag liegen bei.")
            << greeting;
}

// The briefs of the labelled everyday mails stay at least this good. The
// figures are floors a little under what the rules reach today; a change
// that drops below one has lost a wording real mail uses.
TEST(EverydayWording, LabelledMailsKeepTheirQuality) {
    const auto results = test::analyseEverydaySet(rules());
    // Figures over a handful of mails would say little, so a set that shrank or failed to load
    // stops the test before the quality is measured.
    ASSERT_GE(results.size(), 80u);
    // Each mail that could not be decoded is named by its file, which explains a drop in the
    // figures below.
    for (const auto& r : results)
        EXPECT_TRUE(r.decoded) << r.label.file;
    const test::BriefQuality q = test::measureBriefs(results);
    EXPECT_GE(q.deadlineRecall, 0.95);
    // For falseDeadlines and securityFalse the bound is a ceiling, since lower is better. The
    // ceiling of 0.0 for securityFalse leaves no room for even one false security warning.
    EXPECT_LE(q.falseDeadlines, 0.02);
    EXPECT_GE(q.securityRecall, 0.95);
    EXPECT_LE(q.securityFalse, 0.0);
    EXPECT_GE(q.urgentRecall, 0.95);
    EXPECT_GE(q.urgentPrecision, 0.95);
    EXPECT_GE(q.statusAgreement, 0.93);
    EXPECT_GE(q.categoryAgreement, 0.87);
}

} // namespace
} // namespace qh
