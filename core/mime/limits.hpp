#pragma once
// Fixed limits of MIME decoding, one place each. The raw input limit
// (kMaxRawMessageBytes) lives in decode.hpp beside the entry point.

#include <cstddef>

#include "core/model/model.hpp"

namespace qh::mime {

// Parts examined per message, the message body included.
inline constexpr int kPartBudget = 120;
// Deepest part examined; the message body is depth 0.
inline constexpr int kMaxPartDepth = 8;
// Longest multipart boundary accepted.
inline constexpr std::size_t kMaxBoundaryBytes = 200;
// Decoded (UTF-8) bytes read from one text part.
inline constexpr std::size_t kMaxDecodedPartBytes = 131072;
// Text kept per part and per message.
inline constexpr std::size_t kMaxTextBytes = kAnalysedBodyLimit;
// An HTML token of this size or more stops the HTML reduction.
inline constexpr std::size_t kMaxHtmlTokenBytes = 131072;

} // namespace qh::mime
