/*
 * Converts between instants and the textual dates of the mail protocols. The two formatters first
 * break the instant into local calendar fields and then print them, taking month and weekday names
 * from fixed tables rather than from the locale. The parser is a chain of small readers that share
 * one position: each consumes its piece or makes the whole parse fail, and range checks come only
 * once the full text has been consumed.
 */
#include "core/mailnet/internal/mail_time.hpp"

#include <cstdio>
#include <ctime>

#include "core/base/calendar_names.hpp"

namespace qh {
namespace {

// Uses the reentrant localtime_r, which fills a caller-owned struct, so concurrent calls do not
// share a result buffer.
std::tm localParts(Instant t) {
    const std::time_t seconds = static_cast<std::time_t>(t.unixSeconds);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

// Reads `width` digits (or between minWidth and width) at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t minWidth, std::size_t width) {
    // Stops after `width` digits even if more follow, leaving the surplus for the next reader to
    // reject: in "123-Mar-2024" the day reads as 12 and the expected "-" then meets "3". The
    // callers ask for at most 4 digits, so the value cannot overflow an int.
    int value = 0;
    std::size_t n = 0;
    while (n < width && pos < text.size() && isAsciiDigit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++n;
    }
    if (n < minWidth) return std::nullopt;
    return value;
}

bool literal(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// Moves the position only when the three characters name a month; fewer than three left is a
// failure, not an out-of-range read.
std::optional<int> monthNumber(std::string_view text, std::size_t& pos) {
    if (pos + 3 > text.size()) return std::nullopt;
    const auto month = monthOfAbbreviation(text.substr(pos, 3));
    if (month) pos += 3;
    return month;
}

} // namespace

std::string imapSearchDate(Instant now, int days) {
    const std::tm parts = localParts(now);
    // Counts in whole calendar days rather than in multiples of 86400 seconds, so a
    // daylight-saving change inside the span cannot shift the date. 90 days before 5 March 2024
    // gives "06-Dec-2023".
    int year = 0, month = 0, day = 0;
    civilFromDays(daysFromCivil(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday) - days, year, month,
                  day);
    char buf[32];
    const std::string_view monthName = kMonthAbbreviations[static_cast<std::size_t>(month - 1)];
    std::snprintf(buf, sizeof buf, "%02d-%.*s-%04d", day, static_cast<int>(monthName.size()),
                  monthName.data(), year);
    return buf;
}

std::optional<Instant> parseInternalDate(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::size_t pos = 0;
    const auto day = digits(text, pos, 1, 2);
    if (!day || !literal(text, pos, '-')) return std::nullopt;
    const auto month = monthNumber(text, pos);
    if (!month || !literal(text, pos, '-')) return std::nullopt;
    const auto year = digits(text, pos, 4, 4);
    if (!year || !literal(text, pos, ' ')) return std::nullopt;
    const auto hour = digits(text, pos, 2, 2);
    if (!hour || !literal(text, pos, ':')) return std::nullopt;
    const auto minute = digits(text, pos, 2, 2);
    if (!minute || !literal(text, pos, ':')) return std::nullopt;
    const auto second = digits(text, pos, 2, 2);
    // The length check must come before the sign is read, as the text may end right after the
    // blank.
    if (!second || !literal(text, pos, ' ') || pos >= text.size()) return std::nullopt;
    const char sign = text[pos++];
    if (sign != '+' && sign != '-') return std::nullopt;
    const auto zone = digits(text, pos, 4, 4);
    if (!zone || pos != text.size()) return std::nullopt;
    // The digit counts alone would admit 31-Feb or 25:00:00. Second 60 is let through for leap
    // seconds and counts as the first second of the next minute.
    if (*day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 || *minute > 59 || *second > 60 ||
        *zone % 100 > 59)
        return std::nullopt;
    // The offset is local time minus UTC, hence it is subtracted below: 14:03:09 +0100 has offset
    // 3600 and becomes 13:03:09 UTC, while -0330 gives -12600 and moves the time forward.
    const int offset = (sign == '-' ? -1 : 1) * ((*zone / 100) * 3600 + (*zone % 100) * 60);
    const std::int64_t seconds =
        daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
    return Instant::fromUnix(seconds);
}

std::string rfc5322LocalDate(Instant t) {
    const std::tm parts = localParts(t);
    const long offset = parts.tm_gmtoff;
    // The sign is printed separately, so the divisions below work on a positive number: -12600
    // gives 3 hours and 30 minutes, printed as "-0330".
    const long magnitude = offset < 0 ? -offset : offset;
    char buf[64];
    const std::string_view weekday = kWeekdayAbbreviations[static_cast<std::size_t>(parts.tm_wday)];
    const std::string_view monthName = kMonthAbbreviations[static_cast<std::size_t>(parts.tm_mon)];
    std::snprintf(buf, sizeof buf, "%.*s, %02d %.*s %04d %02d:%02d:%02d %c%02ld%02ld",
                  static_cast<int>(weekday.size()), weekday.data(), parts.tm_mday,
                  static_cast<int>(monthName.size()), monthName.data(), parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, offset < 0 ? '-' : '+', magnitude / 3600,
                  (magnitude % 3600) / 60);
    return buf;
}

} // namespace qh
