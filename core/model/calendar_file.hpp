#pragma once
// Deadlines as an iCalendar file (RFC 5545): one all-day event per record on
// its deadline, with a display reminder one day before. A pure function of
// the records and the time stamp; the same record always gets the same UID,
// so that a calendar updates the event on a second import.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/time.hpp"
#include "core/model/model.hpp"

namespace qh {

// Content lines are folded to at most this many octets, line break excluded.
inline constexpr std::size_t kCalendarLineOctets = 75;

struct CalendarFile {
    std::string text;       // CRLF line ends
    std::int64_t count = 0; // events written
};

// A deadline "YYYY-MM-DD" as days since 1970-01-01, or none when it is no
// calendar date (or the day after it could not be written).
[[nodiscard]] std::optional<std::int64_t> deadlineDay(std::string_view deadline);

// One VEVENT for each record whose deadline is a calendar date, in the order
// given; other records are left out. `stamp` becomes every DTSTAMP.
[[nodiscard]] CalendarFile calendarFile(std::span<const Record* const> records, Instant stamp);

// The parts of the writer that tests and size bounds need.
namespace ics {
// A TEXT value: backslash, semicolon, comma and line breaks escaped, other
// control characters (tab excepted) as spaces.
[[nodiscard]] std::string escapeText(std::string_view text);
// One content line folded: at most 75 octets a line, continuation lines
// starting with a space, never inside a UTF-8 sequence; each line ends in CRLF.
void appendFolded(std::string& out, std::string_view line);
} // namespace ics

} // namespace qh
