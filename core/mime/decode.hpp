#pragma once
// MIME decoding: one raw Internet message (header block, blank line, body) into
// a Message with subject, sender, messageId, date, sentDate, a plain-text body
// of at most 20,000 bytes and the partial flag. Never fails loudly: what cannot
// be read yields empty fields, or no message at all.

#include <optional>
#include <string_view>

#include "core/base/time.hpp"
#include "core/store/model.hpp"

namespace qh {

// Raw input longer than this is cut by the caller; exactly this size marks a
// message as cut (partial).
inline constexpr std::size_t kMaxRawMessageBytes = 131072;

// `raw` is at most kMaxRawMessageBytes; `receivedAt` may be the zero time.
// Returns no message for the core's own sign-in code mails (marker header
// X-Quellhafen-Verification: 1) and for input that holds no message.
std::optional<Message> decodeMIME(std::string_view raw, Instant receivedAt);

} // namespace qh
