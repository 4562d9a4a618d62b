#pragma once
// Content-Transfer-Encoding decoders. Both append to `out` and stop at the
// first error, keeping everything decoded before it.

#include <string>
#include <string_view>

namespace qh::mime {

// Base64 with the standard alphabet. CR, LF, space and tab are skipped; any
// other character outside the alphabet, and data after "=" padding, is an
// error. A final group without padding is decoded as far as it has whole
// bytes. Returns true when the whole input was read without error.
bool decodeBase64(std::string_view in, std::string& out);

// Quoted-printable: "=XX" (hex digits of either case) is one byte; "=" before
// the line end (optional blanks) or at the end of input is a soft line break;
// blanks before a line end are dropped; other bytes are copied. "=" followed
// by anything else is an error. Returns true when no error occurred.
bool decodeQuotedPrintable(std::string_view in, std::string& out);

} // namespace qh::mime
