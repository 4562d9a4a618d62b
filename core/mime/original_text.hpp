#pragma once
// The readable form of one original message for display: a short header block
// ("Von:", "An:", "Betreff:", "Datum:", each only when present), an empty line,
// and the body as decodeMIME reads it (the plain part, or HTML reduced to
// text). Nothing of it is kept.

#include <optional>
#include <string>
#include <string_view>

#include "core/mime/limits.hpp"

namespace qh {

// Bytes kept of each header line's value (the longest line a message may
// have); a longer value is cut at a character boundary.
inline constexpr std::size_t kOriginalHeaderLimit = 998;
// The longest text: four labelled header lines, an empty line and the body.
inline constexpr std::size_t kMaxOriginalTextBytes =
    4 * (16 + kOriginalHeaderLimit) + 1 + mime::kMaxTextBytes;

// `raw` is at most kMaxOriginalBytes. No text when the header block does not
// parse.
std::optional<std::string> originalText(std::string_view raw);

} // namespace qh
