#pragma once
// MIME decoding: one raw Internet message (header block, blank line, body) into
// a Message with subject, sender, messageId, date, sentDate, a plain-text body
// of at most 20,000 bytes and the partial flag. Never fails loudly: what cannot
// be read yields empty fields, or no message at all.

#include <optional>
#include <string_view>

#include "core/base/time.hpp"
#include "core/model/model.hpp"

namespace qh {

// Raw input longer than this is cut by the caller; exactly this size marks a
// message as cut (partial).
inline constexpr std::size_t kMaxRawMessageBytes = 131072;
// Largest original message shown on request, from a mailbox or a mail file.
inline constexpr std::size_t kMaxOriginalBytes = 1048576;

// `raw` is at most kMaxRawMessageBytes; `receivedAt` may be the zero time.
// Returns no message for the core's own sign-in code mails (marker header
// X-Quellhafen-Verification: 1), for a header block that does not parse (a
// line that is neither a field nor a continuation), and when subject, sender
// and body are all empty. An mbox envelope line ("From ...") at the top is
// skipped. `date` is `receivedAt` in UTC ("...Z"), or the Date header when
// `receivedAt` is zero; `sentDate` is the Date header with its own offset
// ("2024-05-01T14:00:00+02:00"); both are "" when unknown. The body is valid
// UTF-8 of at most 20,000 bytes; subject and sender may still hold invalid
// bytes, which the record intake repairs. Limits: core/mime/limits.hpp.
std::optional<Message> decodeMIME(std::string_view raw, Instant receivedAt);

} // namespace qh
