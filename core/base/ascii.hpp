#pragma once
// ASCII-only text helpers for protocol tokens (header names, media types,
// labels). They never look at bytes above 127 beyond copying them.

#include <string>
#include <string_view>

namespace qh {

inline char asciiLowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline bool isAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
inline bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
// Space, tab, CR, LF, form feed, vertical tab.
inline bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
// Value of a hexadecimal digit, or -1.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);
std::string asciiLower(std::string_view text);
std::string_view trimAscii(std::string_view text);

} // namespace qh
