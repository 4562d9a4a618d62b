#pragma once
// RFC 5322 date-time ("Date:" header), obsolete forms included, and its
// RFC 3339 text form with the date's own zone offset.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/time.hpp"

namespace qh::mime {

struct MailDate {
    Instant instant;
    int offsetSeconds = 0; // the zone as written, east of UTC
};

// [day-name ","] day month-name year hour ":" minute [":" second] [zone],
// with comments and folding white space anywhere between the items.
// Accepted beyond RFC 5322: full day and month names, two- and three-digit
// years (00-49 -> 20xx, 50-999 -> +1900), named US zones and military
// letters (as -0000), a missing zone (UTC), text after the zone. Returns
// nothing for anything else, or for fields out of range.
std::optional<MailDate> parseMailDate(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" for offset 0, else "+HH:MM"/"-HH:MM"
// (offsets of a day or more, which RFC 3339 cannot write, in UTC).
std::string formatMailDate(const MailDate& date);

} // namespace qh::mime
