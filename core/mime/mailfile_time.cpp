/*
 * Formats an Instant using the machine's UTC offset at that instant.
 */
#include "core/mime/internal/mailfile_time.hpp"

namespace qh {

std::string formatRfc3339Local(Instant t) {
    return formatRfc3339WithOffset(t.unixSeconds, systemUtcOffset(t));
}

} // namespace qh
