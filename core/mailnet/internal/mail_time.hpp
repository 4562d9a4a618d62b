#pragma once
// The date forms of the mail protocols, with English month and weekday
// abbreviations whatever the machine's locale.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/time.hpp"

namespace qh {

// The IMAP SEARCH date `days` calendar days before `now`, in the machine's
// local time zone: "05-Mar-2024".
std::string imapSearchDate(Instant now, int days);

// An IMAP INTERNALDATE, white space around it ignored: day (1 or 2 digits),
// "-", month abbreviation, "-", year, " ", HH:MM:SS, " ", +hhmm or -hhmm.
std::optional<Instant> parseInternalDate(std::string_view text);

// `t` in the machine's local time zone as an RFC 5322 date:
// "Tue, 05 Mar 2024 14:03:09 +0100".
std::string rfc5322LocalDate(Instant t);

} // namespace qh
