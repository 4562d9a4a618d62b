#pragma once
// Small text helpers shared by intake, analysis, decoding and the engine.
// All limits count bytes of UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace qh {

// First 16 bytes of SHA-256 as 32 lower-case hexadecimal characters.
std::string digest(std::string_view text);

// Deletes bytes that are not valid UTF-8, then cuts to at most `limit` bytes
// without splitting a character.
std::string clipText(std::string_view text, std::size_t limit);

// Control characters (U+0000-U+001F, U+007F-U+009F) and format characters
// (category Cf) become spaces, invalid bytes U+FFFD; runs of white space
// collapse to one space, both ends trimmed; then clipText with `limit`.
std::string cleanHeader(std::string_view text, std::size_t limit);

// The years of message dates that records keep (canonicalDate).
inline constexpr int kFirstStoredYear = 1980;
inline constexpr int kLastStoredYear = 2100;

// An RFC 3339 date-time as YYYY-MM-DDTHH:MM:SSZ in UTC, or "" when it does not
// parse or its year (in its own zone) lies outside the stored years.
std::string canonicalDate(std::string_view text);

} // namespace qh
