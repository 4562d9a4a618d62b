#pragma once
// The bare Internet address check of IMAP accounts: exactly one RFC 5322
// addr-spec and nothing else, no display name, angle brackets, comment or
// white space.

#include <string_view>

namespace qh {

inline constexpr std::size_t kMaxAddressBytes = 254;

// Whether `text` is one addr-spec in the form it would be written back by an
// address parser: a dot-atom local part, "@", a dot-atom domain. UTF-8
// characters count as atom text (internationalised addresses). A quoted local
// part or a domain literal is refused, because the parsed address would not
// equal the text as typed. The length limit is the caller's.
[[nodiscard]] bool isBareAddress(std::string_view text);

} // namespace qh
