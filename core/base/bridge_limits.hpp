#pragma once
// Limits that the shell and the core must agree on, in one place. The core
// proves in core/frame/internal/largest_reply.hpp that the largest line it can write
// (the `state` reply of a full store of worst-case records) and the largest
// state file it can write stay within these; the shell sizes its line reader
// from them.

#include <cstddef>

namespace qh::limits {

// Request lines read by the core: the line buffer grows up to this, so a line
// holds at most kRequestLineBuffer - 1 bytes before its line feed.
inline constexpr std::size_t kRequestLineBuffer = 1'048'576;
// The longest request the shell forwards, without its line feed. One byte
// below what the core reads, so the line with its feed always fits.
inline constexpr std::size_t kMaxForwardedRequestBytes = 1'048'574;
static_assert(kMaxForwardedRequestBytes + 1 < kRequestLineBuffer);

// The state file is read up to this many bytes; a longer file fails to load.
inline constexpr std::size_t kStateFileReadLimit = std::size_t{50} * 1024 * 1024;

// The largest line the core writes, without its line feed. The shell keeps
// at most this much unfinished output; one byte more ends the core.
inline constexpr std::size_t kMaxCoreLineBytes = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t kMaxCoreUnreadBytes = kMaxCoreLineBytes;

// The JSON writer turns one byte of text into at most six (`<`, `>`, `&` and
// control characters become \u escapes; U+2028 and U+2029 take two bytes per
// byte, and invalid bytes become U+FFFD, three bytes per byte).
inline constexpr std::size_t kJsonEscapeFactor = 6;

// Standard Base64 with padding: the length of the text for `bytes` bytes.
constexpr std::size_t base64Length(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// The shell hands a line to the page as Base64 inside a short script. The
// page holds the script text and its own decoded copy as strings; the
// smallest string limit of the engines that run the page (V8's, 2^29 - 24
// characters) must hold the script.
inline constexpr std::size_t kPageScriptOverhead = 64;
inline constexpr std::size_t kMaxPageScriptChars = base64Length(kMaxCoreLineBytes) + kPageScriptOverhead;
inline constexpr std::size_t kEngineStringLimit = (std::size_t{1} << 29) - 24;
static_assert(kMaxPageScriptChars <= kEngineStringLimit);

} // namespace qh::limits
