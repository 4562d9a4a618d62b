#include "core/mime/mailfile_time.hpp"

#include <cstdio>
#include <ctime>

namespace qh {

namespace {

constexpr int kSecondsPerDay = 86400;

} // namespace

std::string formatRfc3339WithOffset(std::int64_t unixSeconds, int offsetSeconds) {
    if (offsetSeconds == 0 || offsetSeconds % 60 != 0 || offsetSeconds <= -kSecondsPerDay ||
        offsetSeconds >= kSecondsPerDay)
        return formatRfc3339Seconds(unixSeconds);
    const std::int64_t local = unixSeconds + offsetSeconds;
    std::int64_t days = local / kSecondsPerDay;
    std::int64_t rem = local % kSecondsPerDay;
    if (rem < 0) {
        rem += kSecondsPerDay;
        --days;
    }
    int year = 0, month = 0, day = 0;
    civilFromDays(days, year, month, day);
    const int offsetMinutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year, month, day,
                  static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60),
                  offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return buf;
}

std::string formatRfc3339Local(Instant t) {
    static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "64-bit time_t expected");
    const std::int64_t seconds = t.unixSeconds;
    const std::time_t tt = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&tt, &local) == nullptr) return formatRfc3339Seconds(seconds);
    return formatRfc3339WithOffset(seconds, static_cast<int>(local.tm_gmtoff));
}

} // namespace qh
