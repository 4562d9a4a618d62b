#pragma once
// The patterns of the IMAP client, compiled once at start-up and then shared
// read-only by every connection (RE2: leftmost-first, linear time, `\b` and
// `\d` ASCII only). Case-insensitive ones are compiled with "(?i)".

#include <memory>

#include <re2/re2.h>

#include "core/base/error.hpp"

namespace qh {

struct MailnetPatterns {
    // Wire (imap_wire.hpp): a literal marker at the end of a line, capturing
    // its 1 to 9 digits; and the start of an untagged FETCH response.
    std::unique_ptr<const re2::RE2> literal;
    std::unique_ptr<const re2::RE2> fetchLine;
    // Inbox reader (inbox.hpp): response items, each capturing its value.
    std::unique_ptr<const re2::RE2> uidValidity;
    std::unique_ptr<const re2::RE2> uid;
    std::unique_ptr<const re2::RE2> internalDate;
    std::unique_ptr<const re2::RE2> size;
    // One label of a lower-case host name (case-sensitive).
    std::unique_ptr<const re2::RE2> hostLabel;
};

// Compiles every pattern; fails naming the pattern that does not compile (a
// defect of the build).
Result<std::shared_ptr<const MailnetPatterns>> compileMailnetPatterns();

} // namespace qh
