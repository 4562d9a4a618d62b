#include "core/mime/internal/mailfile_time.hpp"

#include <cstdio>
#include <ctime>

namespace qh {

std::string formatRfc3339Local(Instant t) {
    static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "64-bit time_t expected");
    const std::int64_t seconds = t.unixSeconds;
    const std::time_t tt = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&tt, &local) == nullptr) return formatRfc3339Seconds(seconds);
    return formatRfc3339WithOffset(seconds, static_cast<int>(local.tm_gmtoff));
}

} // namespace qh
