#pragma once
// Byte-to-text encodings: hexadecimal, Base64 (RFC 4648, standard alphabet)
// and percent escapes. Every encoder and decoder of the core and the shell
// goes through these.

#include <optional>
#include <string>
#include <string_view>

namespace qh {

enum class HexCase : unsigned char { Lower, Upper };

// Two hexadecimal digits per byte.
std::string hexEncode(std::string_view bytes, HexCase letters = HexCase::Lower);

// The bytes of an even number of hexadecimal digits (either case), or nothing
// for an odd count or any other character.
std::optional<std::string> hexDecode(std::string_view digits);

// Base64 with "=" padding, on one line.
std::string base64Encode(std::string_view bytes);

// Lenient Base64 decoding as mail needs it; appends to `out` and stops at the
// first error, keeping everything decoded before it. CR, LF, space and tab are
// skipped; any other character outside the alphabet, and data after "="
// padding, is an error. A final group without padding is decoded as far as it
// has whole bytes (a lone last character is an error). Returns true when the
// whole input was read without error.
bool base64Decode(std::string_view in, std::string& out);

// "%XX" (hex digits of either case) is one byte. A "%" not followed by two
// hex digits is kept as it is.
std::string percentDecodeLenient(std::string_view in);

// "%XX" (hex digits of either case) is one byte; a "%" not followed by two hex
// digits makes the whole input invalid.
std::optional<std::string> percentDecodeStrict(std::string_view in);

} // namespace qh
