/*
 * Recognises HTML character references such as "&amp;" or "&#8364;" and turns them into code
 * points. readCharRef looks at one "&" and reports how many bytes the reference takes, counted
 * from the "&", with one or two code points; length 0 means that the "&" is plain text.
 * decodeCharRefs applies it along a whole string.
 */
#include "core/mime/internal/html_char_refs.hpp"

#include <algorithm>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace qh::mime {

namespace {

struct NamedRef {
    std::string_view name;
    char32_t first;
    char32_t second;
};
constexpr NamedRef kNamedRefs[] = {
#include "core/mime/internal/html_entities.inc"
};
constexpr std::size_t kLongestName = 32; // with its ";"
constexpr std::size_t kLongestLegacyName = 6;

// windows-1252 code points of 0x80-0x9F for numeric references; 0 keeps the
// value as it is.
constexpr char32_t kC1Replacements[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool isAlnum(char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c);
}

const NamedRef* lookupName(std::string_view name) {
    // The binary search needs the table sorted by name in byte order. Names that end in ";" are
    // looked up with it, legacy ones without.
    const auto* it = std::lower_bound(std::begin(kNamedRefs), std::end(kNamedRefs), name,
                                      [](const NamedRef& r, std::string_view key) { return r.name < key; });
    return (it != std::end(kNamedRefs) && it->name == name) ? it : nullptr;
}

CharRef readNumeric(std::string_view text, std::size_t pos) {
    // text[pos] == '&', text[pos + 1] == '#'
    std::size_t i = pos + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digitsStart = i;
    std::uint32_t value = 0;
    bool overflow = false;
    while (i < text.size()) {
        const int d = hex ? hexValue(text[i]) : (isAsciiDigit(text[i]) ? text[i] - '0' : -1);
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        // The loop reads on to the last digit, so an oversized number as a whole becomes one
        // replacement character.
        if (value > 0x10FFFF) {
            overflow = true;
            value = 0x110000; // stays out of range however many digits follow
        }
        ++i;
    }
    if (i == digitsStart) return {}; // "&#" or "&#x" without digits is text
    if (i < text.size() && text[i] == ';') ++i;
    char32_t cp = value;
    if (overflow || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = utf8::kReplacement;
    } else if (cp >= 0x80 && cp <= 0x9F && kC1Replacements[cp - 0x80] != 0) {
        // So "&#128;" gives U+20AC, the euro sign, instead of the control character U+0080.
        cp = kC1Replacements[cp - 0x80];
    }
    return {i - pos, cp, 0};
}

} // namespace

CharRef readCharRef(std::string_view text, std::size_t pos, bool inAttribute) {
    if (pos + 1 >= text.size()) return {};
    if (text[pos + 1] == '#') return readNumeric(text, pos);
    // The alphanumeric run after "&", as far as any name could reach.
    std::size_t end = pos + 1;
    // The cap bounds the work per "&" in long alphanumeric text.
    while (end < text.size() && end - pos - 1 < kLongestName && isAlnum(text[end]))
        ++end;
    const std::size_t runLength = end - pos - 1;
    if (runLength == 0) return {};
    // With its ";" the name must match as a whole: for "&amp;" the run is 3 long, the key "amp;"
    // and the length 5.
    if (end < text.size() && text[end] == ';') {
        if (const NamedRef* r = lookupName(text.substr(pos + 1, runLength + 1)))
            return {runLength + 2, r->first, r->second};
    }
    // Legacy names without ";": the longest prefix of the run in the table.
    for (std::size_t len = std::min(runLength, kLongestLegacyName); len >= 2; --len) {
        const NamedRef* r = lookupName(text.substr(pos + 1, len));
        if (!r) continue;
        const std::size_t after = pos + 1 + len;
        // In an attribute the "&" is left alone when more name follows, so that a URL such as
        // "?a=1&copy=2" keeps its parameter.
        if (inAttribute && after < text.size() && (text[after] == '=' || isAlnum(text[after]))) return {};
        return {len + 1, r->first, r->second};
    }
    return {};
}

std::string decodeCharRefs(std::string_view text, bool inAttribute) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        const CharRef ref = readCharRef(text, amp, inAttribute);
        if (ref.length == 0) {
            out += '&';
            i = amp + 1;
            continue;
        }
        utf8::append(out, ref.first);
        if (ref.second) utf8::append(out, ref.second);
        // The search goes on behind the reference, so decoded text is not decoded twice:
        // "&amp;lt;" gives "&lt;".
        i = amp + ref.length;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

} // namespace qh::mime
