#pragma once
// The address that opens one message in the Mail app: "message:" and the
// percent-encoded Message-ID in angle brackets.

#include <optional>
#include <string>
#include <string_view>

namespace qh::shell {

// Whether `text` is non-empty, at most `maxBytes` long and free of control
// characters (bytes below 0x20 and DEL).
bool isPlainLine(std::string_view text, std::size_t maxBytes);

// The `message:` URL for a Message-ID given with or without its angle
// brackets, or none when the Message-ID is empty, longer than
// kMaxMessageIdBytes or holds a control character.
std::optional<std::string> mailMessageURL(std::string_view messageId);

} // namespace qh::shell
