/*
 * Compares, lowercases and trims text byte by byte with the ASCII helpers of the header, so the
 * results do not depend on the locale.
 */
#include "core/base/ascii.hpp"

namespace qh {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLowerChar(a[i]) != asciiLowerChar(b[i])) return false;
    return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = asciiLowerChar(c);
    return out;
}

std::string_view trimAscii(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isAsciiSpace(text[b]))
        ++b;
    while (e > b && isAsciiSpace(text[e - 1]))
        --e;
    // The result points into the caller's bytes, which must outlive it; for blank text b has
    // reached e, giving an empty view.
    return text.substr(b, e - b);
}

} // namespace qh
