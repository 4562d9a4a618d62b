#pragma once
// RFC 3339 text of a point in time in a given or the machine's local zone,
// used for the modification times of mail files.

#include <cstdint>
#include <string>

#include "core/base/time.hpp"

namespace qh {

// Whole seconds of `t` in the machine's local zone at that time (UTC when the
// zone cannot be determined).
std::string formatRfc3339Local(Instant t);

} // namespace qh
