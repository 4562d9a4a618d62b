#pragma once
// UTF-8 helpers. Validity follows the standard strictly: no overlong forms, no
// surrogates, nothing above U+10FFFF. "Invalid" handling is per byte: each
// byte that does not start a valid sequence counts as one bad byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace qh::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence at `pos`. Returns its length (1-4) and sets `cp`, or 0
// when the byte at `pos` does not start a valid sequence (`cp` untouched).
[[nodiscard]] std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp);

// As decode, but an invalid byte reads as U+FFFD of length 1. Never returns 0
// while pos < s.size().
[[nodiscard]] std::size_t decodeOrReplace(std::string_view s, std::size_t pos, char32_t& cp);

[[nodiscard]] bool isValid(std::string_view s);

// Each invalid byte becomes U+FFFD.
[[nodiscard]] std::string repair(std::string_view s);
// Each invalid byte is deleted.
[[nodiscard]] std::string dropInvalid(std::string_view s);

void append(std::string& out, char32_t cp);

// Largest n <= limit such that s[0, n) does not end inside a sequence.
// `s` must be valid UTF-8.
[[nodiscard]] std::size_t boundaryAtOrBefore(std::string_view s, std::size_t limit);

} // namespace qh::utf8
