#pragma once
// Calendar arithmetic for deadlines counted from a message's date: days,
// weeks and months later, the next weekday, the end of a week or month, and
// the next occurrence of a day and month written without a year.

#include <optional>

namespace qh {

struct CalendarDate {
    int year = 0, month = 0, day = 0;
    auto operator<=>(const CalendarDate&) const = default;
};

// Monday is 0, Sunday 6.
int weekdayOf(const CalendarDate& date);
CalendarDate addDays(const CalendarDate& date, int days);
// The same day `months` later, or the month's last day when it is shorter.
CalendarDate addMonths(const CalendarDate& date, int months);
// The first day strictly after `date` that falls on `weekday` (Monday 0).
CalendarDate nextWeekday(const CalendarDate& date, int weekday);
// The Friday on or after `date`: the end of a working week.
CalendarDate endOfWeek(const CalendarDate& date);
CalendarDate endOfMonth(const CalendarDate& date);
// The last day of `month` in the year of `date`, or of the next year when
// that month has already passed.
CalendarDate endOfNamedMonth(const CalendarDate& date, int month);
// The first existing date on or after `date` with this month and day; none
// when the day does not exist in that month within the next year.
std::optional<CalendarDate> nextDayMonth(const CalendarDate& date, int month, int day);

} // namespace qh
