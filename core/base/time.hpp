#pragma once
// Points in time as seconds + nanoseconds since the Unix epoch, able to hold
// the zero time 0001-01-01T00:00:00Z, and their RFC 3339 text form.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qh {

struct Instant {
    static constexpr std::int64_t kZeroSeconds = -62135596800; // 0001-01-01T00:00:00Z
    std::int64_t unixSeconds = kZeroSeconds;
    std::uint32_t nanos = 0;

    [[nodiscard]] bool isZero() const { return unixSeconds == kZeroSeconds && nanos == 0; }
    [[nodiscard]] static Instant now();
    [[nodiscard]] static Instant fromUnix(std::int64_t seconds, std::uint32_t nanos = 0) {
        return {seconds, nanos};
    }
    auto operator<=>(const Instant&) const = default;
};

// An RFC 3339 date-time as read, with its own zone's civil fields.
struct ParsedTime {
    Instant instant;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int offsetSeconds = 0; // east of UTC
};

// Strict RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM).
[[nodiscard]] std::optional<ParsedTime> parseRfc3339(std::string_view text);

// UTC with "Z" and fractional seconds only as far as needed.
[[nodiscard]] std::string formatRfc3339(Instant t);
// UTC with whole seconds: YYYY-MM-DDTHH:MM:SSZ.
[[nodiscard]] std::string formatRfc3339Seconds(std::int64_t unixSeconds);
// Whole seconds in the zone `offsetSeconds` east of UTC: "...+hh:mm", or "Z"
// for offset 0. An offset that is not whole minutes or not below 24 hours
// cannot be written in RFC 3339, so the time is given in UTC instead.
[[nodiscard]] std::string formatRfc3339WithOffset(std::int64_t unixSeconds, int offsetSeconds);

// The offset east of UTC, in seconds, of the system's local time at `t`
// (the process's time zone); 0 when it cannot be told.
[[nodiscard]] int systemUtcOffset(Instant t);

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
[[nodiscard]] std::int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(std::int64_t days, int& year, int& month, int& day);
[[nodiscard]] int daysInMonth(int year, int month);
// A day given as days since 1970-01-01, written YYYY-MM-DD.
[[nodiscard]] std::string formatDay(std::int64_t days);

} // namespace qh
