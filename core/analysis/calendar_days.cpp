/*
 * Does calendar arithmetic on plain dates, without time of day or zone. Shifts by days and
 * weekdays go through a running day number and back, so month ends and leap years need no special
 * case; month shifts and month ends work on the fields and ask for the month's length. Weekdays
 * count from Monday as 0, and no state is kept.
 */
#include "core/analysis/internal/calendar_days.hpp"

#include <cstdint>

#include "core/base/time.hpp"

namespace qh {

namespace {

constexpr int kDaysPerWeek = 7;
constexpr int kFriday = 4;
constexpr int kMonthsPerYear = 12;

std::int64_t dayNumber(const CalendarDate& date) {
    return daysFromCivil(date.year, date.month, date.day);
}

CalendarDate fromDayNumber(std::int64_t days) {
    CalendarDate out;
    civilFromDays(days, out.year, out.month, out.day);
    return out;
}

} // namespace

int weekdayOf(const CalendarDate& date) {
    // Day 0 (1970-01-01) was a Thursday.
    const std::int64_t shifted = (dayNumber(date) + 3) % kDaysPerWeek;
    // The remainder is negative before 1970: day -4 gives -1, corrected to 6, a Sunday.
    return static_cast<int>(shifted < 0 ? shifted + kDaysPerWeek : shifted);
}

CalendarDate addDays(const CalendarDate& date, int days) {
    return fromDayNumber(dayNumber(date) + days);
}

CalendarDate addMonths(const CalendarDate& date, int months) {
    // Counts months from year 0 so that a shift carries into the year. 31 January 2024 plus one
    // month gives index 24289, February 2024, and the day is cut to 29.
    const int index = date.year * kMonthsPerYear + (date.month - 1) + months;
    CalendarDate out{index / kMonthsPerYear, index % kMonthsPerYear + 1, date.day};
    if (out.day > daysInMonth(out.year, out.month)) out.day = daysInMonth(out.year, out.month);
    return out;
}

CalendarDate nextWeekday(const CalendarDate& date, int weekday) {
    int ahead = (weekday - weekdayOf(date) + kDaysPerWeek) % kDaysPerWeek;
    // The result lies strictly after `date`: asked for its own weekday, it goes a full week ahead.
    if (ahead == 0) ahead = kDaysPerWeek;
    return addDays(date, ahead);
}

CalendarDate endOfWeek(const CalendarDate& date) {
    // A Friday stays as it is; a Saturday moves six days on, to the next Friday.
    return addDays(date, (kFriday - weekdayOf(date) + kDaysPerWeek) % kDaysPerWeek);
}

CalendarDate endOfMonth(const CalendarDate& date) {
    return {date.year, date.month, daysInMonth(date.year, date.month)};
}

CalendarDate endOfNamedMonth(const CalendarDate& date, int month) {
    // The current month still counts as this year, even on its last day.
    const int year = month < date.month ? date.year + 1 : date.year;
    return {year, month, daysInMonth(year, month)};
}

std::optional<CalendarDate> nextDayMonth(const CalendarDate& date, int month, int day) {
    // The date itself qualifies. Two years are tried, so 29 February asked from 1 March 2024 finds
    // nothing: 2024 is past and 2025 lacks the day.
    for (int year = date.year; year <= date.year + 1; ++year) {
        const CalendarDate candidate{year, month, day};
        if (day <= daysInMonth(year, month) && candidate >= date) return candidate;
    }
    return std::nullopt;
}

} // namespace qh
