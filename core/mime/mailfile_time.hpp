#pragma once
// RFC 3339 text of a point in time in a given or the machine's local zone,
// used for the modification times of mail files.

#include <cstdint>
#include <string>

#include "core/base/time.hpp"

namespace qh {

// "YYYY-MM-DDTHH:MM:SS+hh:mm" in the zone `offsetSeconds` east of UTC, "Z"
// for offset 0. An offset that is not whole minutes or not below 24 hours
// cannot be written in RFC 3339, so the time is given in UTC instead.
std::string formatRfc3339WithOffset(std::int64_t unixSeconds, int offsetSeconds);

// Whole seconds of `t` in the machine's local zone at that time (UTC when the
// zone cannot be determined).
std::string formatRfc3339Local(Instant t);

} // namespace qh
