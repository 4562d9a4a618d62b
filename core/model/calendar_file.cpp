/*
 * Writes records with a deadline as iCalendar text. calendarFile writes the calendar frame and
 * calls appendEvent for the records whose deadline deadlineDay accepts. The lines go through
 * appendLine to ics::appendFolded, which folds them and adds the line ends. Neither escapes
 * anything, so free text must pass ics::escapeText first, or a line break in it would start a new
 * content line.
 */
#include "core/model/calendar_file.hpp"

#include "core/base/ascii.hpp"

namespace qh {

namespace {

constexpr std::string_view kCrlf = "\r\n";
// Part of the UID: with another value, a second import would add events instead of updating the
// earlier ones.
constexpr std::string_view kUidDomain = "@quellhafen";
constexpr std::string_view kProductId = "-//Quellhafen//Fristen//DE";
// The reminder's text when the message had no subject.
constexpr std::string_view kReminderFallback = "Frist";

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Gives -1 for a non-digit, which fails the lower bounds in deadlineDay. Its callers pass at most
// four characters, so `value` cannot overflow.
int digitsValue(std::string_view text) {
    int value = 0;
    for (const char c : text) {
        if (!isAsciiDigit(c)) return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// YYYYMMDD of a day counted from 1970-01-01.
std::string dateValue(std::int64_t day) {
    int year = 0, month = 0, dayOfMonth = 0;
    civilFromDays(day, year, month, dayOfMonth);
    std::string text(8, '0');
    // Fills the field from its last digit backwards, so short numbers get leading zeros: put(4, 2,
    // 3) writes "03". A value too wide for the field would lose its leading digits.
    const auto put = [&text](std::size_t at, std::size_t width, int value) {
        for (std::size_t i = 0; i < width; ++i) {
            text[at + width - 1 - i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, 4, year);
    put(4, 2, month);
    put(6, 2, dayOfMonth);
    return text;
}

// YYYYMMDDTHHMMSSZ.
std::string stampValue(Instant stamp) {
    std::string text;
    // Without dashes and colons, 2024-05-01T08:30:00Z becomes 20240501T083000Z.
    for (const char c : formatRfc3339Seconds(stamp.unixSeconds))
        if (c != '-' && c != ':') text += c;
    return text;
}

// `name` may carry parameters, as in DTSTART;VALUE=DATE.
void appendLine(std::string& out, std::string_view name, std::string_view value) {
    std::string line(name);
    line += ':';
    line += value;
    ics::appendFolded(out, line);
}

// Returns raw text; its line breaks become \n when appendEvent escapes it. No break is added when
// the evidence is empty.
std::string description(const Record& record) {
    std::string text = record.brief.evidence;
    if (!record.message.sender.empty()) {
        if (!text.empty()) text += '\n';
        text += "Von: ";
        text += record.message.sender;
    }
    return text;
}

void appendEvent(std::string& out, const Record& record, std::int64_t day, const std::string& stamp) {
    const std::string summary = ics::escapeText(record.message.subject);
    appendLine(out, "BEGIN", "VEVENT");
    appendLine(out, "UID", ics::escapeText(record.id + std::string(kUidDomain)));
    appendLine(out, "DTSTAMP", stamp);
    appendLine(out, "DTSTART;VALUE=DATE", dateValue(day));
    // DTEND is exclusive, so a one-day event on 20240229 ends on 20240301.
    appendLine(out, "DTEND;VALUE=DATE", dateValue(day + 1));
    appendLine(out, "SUMMARY", summary);
    appendLine(out, "DESCRIPTION", ics::escapeText(description(record)));
    appendLine(out, "BEGIN", "VALARM");
    appendLine(out, "ACTION", "DISPLAY");
    appendLine(out, "TRIGGER", "-P1D");
    // `summary` is already escaped; escaping it again would double its backslashes.
    appendLine(out, "DESCRIPTION", summary.empty() ? std::string(kReminderFallback) : summary);
    appendLine(out, "END", "VALARM");
    appendLine(out, "END", "VEVENT");
}

} // namespace

std::optional<std::int64_t> deadlineDay(std::string_view deadline) {
    if (deadline.size() != 10 || deadline[4] != '-' || deadline[7] != '-') return std::nullopt;
    const int year = digitsValue(deadline.substr(0, 4));
    const int month = digitsValue(deadline.substr(5, 2));
    const int day = digitsValue(deadline.substr(8, 2));
    // The month is checked before daysInMonth is called with it. 2023-02-29 is refused, as that
    // month has 28 days.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
    // The event ends on the next day, which must still have four year digits.
    if (year == 9999 && month == 12 && day == 31) return std::nullopt;
    return daysFromCivil(year, month, day);
}

CalendarFile calendarFile(std::span<const Record* const> records, Instant stamp) {
    CalendarFile file;
    // Formatted once, so the events of one file share the same stamp.
    const std::string stampText = stampValue(stamp);
    appendLine(file.text, "BEGIN", "VCALENDAR");
    appendLine(file.text, "VERSION", "2.0");
    appendLine(file.text, "PRODID", kProductId);
    appendLine(file.text, "CALSCALE", "GREGORIAN");
    for (const Record* record : records) {
        const auto day = deadlineDay(record->brief.deadline);
        // A skipped record is not counted; with no usable deadline the result is an empty calendar
        // and count 0.
        if (!day) continue;
        appendEvent(file.text, *record, *day, stampText);
        ++file.count;
    }
    appendLine(file.text, "END", "VCALENDAR");
    return file;
}

namespace ics {

std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ';':
            out += "\\;";
            break;
        case ',':
            out += "\\,";
            break;
        case '\r':
            // CRLF counts as one line break; a lone CR also becomes \n.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\\n";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and be
            // replaced by spaces.
            if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F))
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

// A line of 160 ASCII characters is written as 75, 74 and 11 of them, the last two with a leading
// space.
void appendFolded(std::string& out, std::string_view line) {
    std::size_t room = kCalendarLineOctets;
    bool first = true;
    while (true) {
        if (!first) out += ' ';
        if (line.size() <= room) {
            out += line;
            out += kCrlf;
            return;
        }
        // The line is longer than `room` here, so line[cut] exists. If a two-byte character fills
        // positions 74 and 75, the cut moves from 75 to 74 and the character goes to the next line
        // whole.
        std::size_t cut = room;
        // Back to the start of the character the cut would split; a run of
        // continuation bytes longer than a UTF-8 sequence is cut anyway.
        while (cut > room - 3 && isContinuationByte(line[cut]))
            --cut;
        if (isContinuationByte(line[cut])) cut = room;
        out += line.substr(0, cut);
        out += kCrlf;
        // The cut is at least room - 3, so each round shortens the line and the loop ends.
        line.remove_prefix(cut);
        room = kCalendarLineOctets - 1; // the leading space counts
        first = false;
    }
}

} // namespace ics

} // namespace qh
