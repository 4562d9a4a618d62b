/*
 * Converts between Unix time, civil dates and RFC 3339 text. Everything rests on a pair of inverse
 * day-count conversions, daysFromCivil and civilFromDays: parsing goes text, civil fields, days,
 * seconds, while formatting goes the other way. Division is floored by hand wherever a value may
 * be negative, because C++ rounds toward zero and times before 1970 would otherwise land on the
 * wrong day. The functions keep no changing state, so they may be called in any order; only
 * systemUtcOffset depends on the process's time zone.
 */
#include "core/base/time.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/base/ascii.hpp"

namespace qh {

Instant Instant::now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::int64_t s = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // Nanos must lie in 0 to 999'999'999, so a time before the epoch borrows a second: -1 ns gives
    // s = 0, rem = -1, which becomes s = -1, rem = 999'999'999.
    if (rem < 0) {
        rem += 1'000'000'000;
        --s;
    }
    return {s, static_cast<std::uint32_t>(rem)};
}

// Counts years from March, so that the leap day is the last day of a year and shifts no month
// start. For 1970-01-01: y = 1969, era = 4, yoe = 369, mp = 10, doy = 306, doe = 135080, and 4 *
// 146097 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(int year, int month, int day) {
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    // Floors for negative years: y = -1 gives era -1 and yoe 399, keeping yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    // (153 * mp + 2) / 5 is the number of days before month mp, March being 0: 0, 31, 61 and so
    // on.
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, doe = 146096,
    // this is (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverse of the month formula in daysFromCivil: doy = 306 gives mp = 10 and day 1, so
    // January, which belongs to the next civil year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    // The month must be 1 to 12, as it indexes the table unchecked; parseRfc3339 tests it first.
    return kDays[month - 1];
}

namespace {

// Reads exactly n ASCII digits, so signs and spaces are refused. `out` is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (!isAsciiDigit(c)) return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

} // namespace

std::optional<ParsedTime> parseRfc3339(std::string_view s) {
    ParsedTime t;
    // The order matters: the size test comes before the first separator is indexed, and digits
    // checks its own bounds.
    if (!digits(s, 0, 4, t.year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, t.month) ||
        s[7] != '-' || !digits(s, 8, 2, t.day) || s[10] != 'T' || !digits(s, 11, 2, t.hour) || s[13] != ':' ||
        !digits(s, 14, 2, t.minute) || s[16] != ':' || !digits(s, 17, 2, t.second))
        return std::nullopt;
    // The month is tested before daysInMonth uses it. A leap second, :60, is refused.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return std::nullopt;
    std::size_t pos = 19;
    std::uint32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        // Value of the next digit in nanoseconds: ".5" adds 5 * 100'000'000. After nine digits it
        // reaches 0, so further digits are accepted but cut off, not rounded.
        std::uint32_t scale = 100'000'000;
        while (pos < s.size() && isAsciiDigit(s[pos])) {
            nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh = 0, om = 0;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        t.offsetSeconds = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const std::int64_t local =
        daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    // The civil fields stay local, only the instant moves to UTC: 00:30+01:00 is 23:30 of the day
    // before.
    t.instant = {local - t.offsetSeconds, nanos};
    // Only times that formatRfc3339 can write back: years 0000 to 9999 in UTC,
    // so that a time read from a file can be written to it and read again.
    static const std::int64_t kFirst = daysFromCivil(0, 1, 1) * 86400;
    static const std::int64_t kEnd = daysFromCivil(10000, 1, 1) * 86400;
    // The offset can push a valid local time out of range: 9999-12-31T23:59:59-00:01 falls in year
    // 10000 and is refused.
    if (t.instant.unixSeconds < kFirst || t.instant.unixSeconds >= kEnd) return std::nullopt;
    return t;
}

std::string formatRfc3339WithOffset(std::int64_t unixSeconds, int offsetSeconds) {
    constexpr int kSecondsPerDay = 86400;
    if (offsetSeconds % 60 != 0 || offsetSeconds <= -kSecondsPerDay || offsetSeconds >= kSecondsPerDay)
        offsetSeconds = 0;
    const std::int64_t local = unixSeconds + offsetSeconds;
    std::int64_t days = local / kSecondsPerDay;
    std::int64_t rem = local % kSecondsPerDay;
    // Floors as in Instant::now: local = -1 becomes day -1 and second 86399, which is
    // 1969-12-31T23:59:59.
    if (rem < 0) {
        rem += kSecondsPerDay;
        --days;
    }
    int y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char buf[48];
    int n =
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, static_cast<int>(rem / 3600),
                      static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
    if (offsetSeconds == 0) {
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "Z");
    } else {
        // The sign is split off first, so that both parts print as positive: -5400 gives 90
        // minutes and "-01:30".
        const int minutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%c%02d:%02d",
                      offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    return buf;
}

int systemUtcOffset(Instant t) {
    static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "64-bit time_t expected");
    const auto seconds = static_cast<std::time_t>(t.unixSeconds);
    // Asks for the offset at that very moment, so daylight saving is counted as it applied then.
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return 0;
    return static_cast<int>(local.tm_gmtoff);
}

std::string formatDay(std::int64_t days) {
    int y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

std::string formatRfc3339Seconds(std::int64_t unixSeconds) {
    return formatRfc3339WithOffset(unixSeconds, 0);
}

std::string formatRfc3339(Instant t) {
    std::string s = formatRfc3339Seconds(t.unixSeconds);
    if (t.nanos == 0) return s;
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09u", static_cast<unsigned>(t.nanos));
    std::string f = frac;
    // Stops before the string is empty, since nanos is not 0 here: 500'000'000 leaves ".5", which
    // then goes in before the "Z".
    while (f.back() == '0')
        f.pop_back();
    s.insert(s.size() - 1, f);
    return s;
}

} // namespace qh
