// The deadline calendar: its text form line by line, and the same files read
// back by an independent iCalendar parser.
#include <gtest/gtest.h>

#include "core/model/calendar_file.hpp"
#include "tests/support/calendar_reader.hpp"

namespace qh {

namespace {

// The evidence sentence is fixed and names 15.03.2025 whatever `deadline` says, so a test that
// cares about it sets its own.
Record record(std::string id, std::string subject, std::string deadline) {
    Record r;
    r.id = std::move(id);
    r.account = "import";
    r.message.subject = std::move(subject);
    r.message.sender = "Stadtwerke Nord <rechnung@stadtwerke.example>";
    r.brief.evidence = "Bitte zahlen Sie bis zum 15.03.2025.";
    r.brief.deadline = std::move(deadline);
    return r;
}

// Splits at CRLF only, so a bare line feed stays inside its line, where a caller can find it. The
// text must end in CRLF: "a\r\nb\r\n" gives "a" and "b" and leaves `start` at 6, the size.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last CRLF";
    return out;
}

// Continuation bytes have the bits 10xxxxxx and are the only ones refused. Of the two bytes of
// "ü", 0xC3 passes and 0xBC doesn't.
bool startsUtf8Sequence(unsigned char c) {
    return (c & 0xC0) != 0x80;
}

const Instant kStamp = Instant::fromUnix(1766054096); // 2025-12-18T10:34:56Z

} // namespace

TEST(CalendarFile, DeadlineDays) {
    // Digits must fill the fixed YYYY-MM-DD pattern and name a real day. The last row of year 9999
    // is refused although the day exists: an event ends on the day after, which would need a
    // five-digit year.
    struct Case {
        const char* deadline;
        bool valid;
    } cases[] = {
        {"2025-03-15", true}, {"2024-02-29", true},  {"2025-02-29", false}, {"2025-13-01", false},
        {"2025-3-15", false}, {"2025-03-1x", false}, {"", false},           {"9999-12-31", false},
        {"9999-12-30", true}, {"2025/03/15", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deadlineDay(c.deadline).has_value(), c.valid) << c.deadline;
    // Days count from 1970-01-01 as 0.
    EXPECT_EQ(*deadlineDay("1970-01-02"), 1);
}

TEST(CalendarFile, EscapesTextValues) {
    // CRLF, a lone CR and a lone LF each turn into one escaped "\n". A tab is kept, other control
    // characters become a space each, and characters beyond ASCII pass unchanged.
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"a,b;c\\d", "a\\,b\\;c\\\\d"},
        {"eins\nzwei\r\ndrei\rvier", "eins\\nzwei\\ndrei\\nvier"},
        {"tab\there\x01\x7f", "tab\there  "},
        {"Grüße", "Grüße"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ics::escapeText(c.text), c.escaped) << c.text;
}

TEST(CalendarFile, FoldsAt75OctetsWithoutSplittingCharacters) {
    const std::string ascii75(75, 'a');
    const std::string ascii76(76, 'a');
    // 74 ASCII bytes, then a two-byte character across the 75th octet.
    const std::string split = std::string(74, 'a') + "ü" + std::string(80, 'b');
    // The four-byte character would fill octets 74 to 77, so it moves to the next line whole and
    // leaves the first at 73.
    const std::string emoji = std::string(73, 'a') + "\xF0\x9F\x93\x85" + "x";
    // The space that opens a continuation line counts towards its 75 octets. In `split` the second
    // line is 1 + 2 + 72 = 75, which leaves 8 of the 80 letters for the third. A line of exactly
    // 75 isn't folded.
    struct Case {
        std::string line;
        std::vector<std::string> folded;
    } cases[] = {
        {ascii75, {ascii75}},
        {ascii76, {ascii75, " a"}},
        {split, {std::string(74, 'a'), " ü" + std::string(72, 'b'), " " + std::string(8, 'b')}},
        {emoji, {std::string(73, 'a'), " \xF0\x9F\x93\x85x"}},
    };
    for (const auto& c : cases) {
        std::string out;
        ics::appendFolded(out, c.line);
        EXPECT_EQ(lines(out), c.folded) << c.line;
    }
}

TEST(CalendarFile, EventsOnlyForCalendarDatesWithCrlfAndShortLines) {
    // The long subject forces folding, and its last character takes two bytes.
    const Record with = record("r1", std::string(300, 'x') + "ä", "2025-03-15");
    const Record without = record("r2", "Ohne Frist", "");
    const Record broken = record("r3", "Kaputt", "2025-02-30");
    const std::vector<const Record*> records{&with, &without, &broken};
    const CalendarFile file = calendarFile(records, kStamp);
    // An empty deadline and the impossible 30 February give no event, and neither makes the export
    // fail.
    EXPECT_EQ(file.count, 1);
    const auto all = lines(file.text);
    // front() and back() below need a line to exist, so a short file ends the test here.
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ(all.front(), "BEGIN:VCALENDAR");
    EXPECT_EQ(all.back(), "END:VCALENDAR");
    for (const auto& line : all) {
        EXPECT_LE(line.size(), kCalendarLineOctets) << line;
        // lines() splits at CRLF alone, so a line feed written without its carriage return would
        // show up here.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // A leading space marks a folded line; the byte after it must begin a character, or the
        // fold has split one.
        if (line.starts_with(' ')) {
            EXPECT_TRUE(startsUtf8Sequence(line[1])) << line;
        }
    }
    // DTEND is exclusive, so an event for the 15th alone ends on the 16th. The alarm goes off one
    // day before the start.
    const std::vector<std::string> expected{"UID:r1@quellhafen", "DTSTAMP:20251218T103456Z",
                                            "DTSTART;VALUE=DATE:20250315", "DTEND;VALUE=DATE:20250316",
                                            "TRIGGER:-P1D"};
    for (const auto& want : expected)
        EXPECT_NE(std::find(all.begin(), all.end(), want), all.end()) << want;
    EXPECT_EQ(file.text.find("r2@"), std::string::npos);
    EXPECT_EQ(file.text.find("r3@"), std::string::npos);
    EXPECT_EQ(calendarFile({}, kStamp).count, 0);
}

TEST(CalendarFile, IndependentParserReadsEventsAsMeant) {
    // A subject well over one line, of two- and four-byte characters, with
    // every character TEXT values escape.
    std::string subject = "Kündigung; Frist, \\Vertrag\\ ";
    // Each round adds 10 bytes, 400 in all, so the summary has to be folded several times among
    // multi-byte characters.
    for (int i = 0; i < 40; ++i)
        subject += "Ärger📅";
    Record first = record("4f1c", subject, "2025-12-31");
    first.brief.evidence = "Zahlung, spätestens; am 31.12.2025.";
    Record second = record("9a0b", "Zweite", "2024-02-29");
    // With no sender, the description must be the evidence alone, without a "Von:" line; this is
    // checked on the second event.
    second.message.sender = "";
    const std::vector<const Record*> records{&first, &second};

    const std::string earlier = calendarFile(records, kStamp).text;
    // The same records one day later, so that the two exports may differ only by their stamp.
    const std::string later = calendarFile(records, Instant::fromUnix(kStamp.unixSeconds + 86400)).text;
    const auto parsed = testing::readCalendars({earlier, later});
    ASSERT_EQ(parsed.size(), 2u);
    const auto& calendar = parsed[0];
    EXPECT_EQ(calendar["version"], "2.0");
    EXPECT_EQ(calendar["calscale"], "GREGORIAN");
    EXPECT_FALSE(calendar["prodid"].get<std::string>().empty());
    ASSERT_EQ(calendar["events"].size(), 2u);

    const auto& event = calendar["events"][0];
    EXPECT_EQ(event["uid"], "4f1c@quellhafen");
    EXPECT_EQ(event["dtstamp"], "2025-12-18T10:34:56+00:00");
    EXPECT_EQ(event["start"], "2025-12-31");
    EXPECT_EQ(event["end"], "2026-01-01"); // across the year's end
    EXPECT_TRUE(event["allDay"]);
    EXPECT_EQ(event["summary"], subject);
    // The line break between evidence and sender has gone through escaping and folding and must
    // come back as a real one.
    EXPECT_EQ(event["description"],
              "Zahlung, spätestens; am 31.12.2025.\nVon: Stadtwerke Nord <rechnung@stadtwerke.example>");
    ASSERT_EQ(event["alarms"].size(), 1u);
    EXPECT_EQ(event["alarms"][0]["action"], "DISPLAY");
    // The parser gives the offset in seconds: -86400 is one day before the start.
    EXPECT_EQ(event["alarms"][0]["trigger"], -86400.0);
    EXPECT_EQ(event["alarms"][0]["description"], subject);

    const auto& leap = calendar["events"][1];
    EXPECT_EQ(leap["start"], "2024-02-29");
    EXPECT_EQ(leap["end"], "2024-03-01");
    EXPECT_EQ(leap["description"], "Bitte zahlen Sie bis zum 15.03.2025.");

    // A second export names the same events: only the stamp moves on.
    const auto& again = parsed[1]["events"];
    ASSERT_EQ(again.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // The UID comes from the record's id and not from the time of export, which lets a
        // calendar program match an event it already has.
        EXPECT_EQ(again[i]["uid"], calendar["events"][i]["uid"]);
        EXPECT_EQ(again[i]["summary"], calendar["events"][i]["summary"]);
    }
    EXPECT_EQ(again[0]["dtstamp"], "2025-12-19T10:34:56+00:00");
}

} // namespace qh
