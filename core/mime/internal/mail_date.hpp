#pragma once
// The RFC 5322 date-time of the "Date:" header, its obsolete forms (RFC 5322
// section 4.3) included, and its RFC 3339 text form with the date's own zone
// offset.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/time.hpp"

namespace qh::mime {

struct MailDate {
    Instant instant;
    int offsetSeconds = 0; // the zone as written, east of UTC
};

// date-time = [day-of-week ","] date time [CFWS], read by the grammar of
// RFC 5322 with its obsolete forms: comments and folding white space
// wherever the grammar allows them, the day of the week and the seconds
// optional, two-digit years (00-49 -> 20xx, 50-99 -> 19xx) and three-digit
// years (+1900), the zone names UT, GMT, EST, EDT, CST, CDT, MST, MDT, PST,
// PDT, and the military single letters, which count as -0000 (their sign was
// never agreed on). Names are three letters, letter case ignored. Returns
// nothing for anything else: a missing or unknown zone, a 12-hour clock, text
// after the zone, fields out of range, years before 1900 or after 9999.
std::optional<MailDate> parseMailDate(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" for offset 0, else "+HH:MM"/"-HH:MM"
// (offsets of a day or more, which RFC 3339 cannot write, in UTC).
std::string formatMailDate(const MailDate& date);

} // namespace qh::mime
