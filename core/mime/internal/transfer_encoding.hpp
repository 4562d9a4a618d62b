#pragma once
// The quoted-printable Content-Transfer-Encoding decoder (Base64 is in
// core/base/encoding.hpp). It appends to `out` and stops at the first error,
// keeping everything decoded before it.

#include <string>
#include <string_view>

namespace qh::mime {

// Quoted-printable: "=XX" (hex digits of either case) is one byte; "=" before
// the line end (optional blanks) or at the end of input is a soft line break;
// blanks before a line end are dropped; other bytes are copied. "=" followed
// by anything else is an error. Returns true when no error occurred.
bool decodeQuotedPrintable(std::string_view in, std::string& out);

} // namespace qh::mime
