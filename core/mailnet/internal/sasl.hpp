#pragma once
// The pieces of SASL (RFC 4422) that the IMAP and SMTP logins share.

#include <string>
#include <string_view>

namespace qh {

// The PLAIN mechanism's message (RFC 4616) in base64: an empty authorisation
// identity, NUL, the user, NUL, the password. The unencoded copy is wiped;
// the caller wipes the result after use.
std::string plainCredentials(std::string_view user, std::string_view password);

} // namespace qh
