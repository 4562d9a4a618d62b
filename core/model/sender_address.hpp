#pragma once
// The address a sender rule is keyed by: the mailbox of a From text, lower
// case, so that "Anna <Anna@Example.org>" and "anna@example.org" meet.

#include <cstddef>
#include <string>
#include <string_view>

namespace qh {

inline constexpr std::size_t kMaxSenderAddressBytes = 254;

// The address inside the first angle brackets of `from`, or `from` itself
// when it has none; trimmed and in ASCII lower case. Empty unless it is one
// word of at most 254 bytes of valid UTF-8 with an "@" that has text on both
// sides, and without characters that JSON text escapes (quote, backslash,
// "<", ">", "&", controls, U+2028, U+2029).
[[nodiscard]] std::string senderAddress(std::string_view from);

} // namespace qh
