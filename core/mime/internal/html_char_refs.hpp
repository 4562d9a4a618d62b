#pragma once
// HTML character references ("&amp;", "&#233;", "&#x1F600;", legacy "&copy"
// without semicolon) as the WHATWG HTML tokenizer reads them, with the full
// table of named references.

#include <cstddef>
#include <string>
#include <string_view>

namespace qh::mime {

struct CharRef {
    std::size_t length = 0; // bytes consumed from the "&"; 0: no reference
    char32_t first = 0;
    char32_t second = 0; // 0 when the reference is one code point
};

// Reads the reference that starts at text[pos] (an "&"). Named references
// take the longest name in the table; names without ";" are only the legacy
// ones. In an attribute value (`inAttribute`), a match without ";" that is
// followed by "=" or an alphanumeric is no reference. Numeric references
// follow the standard's replacements (0, surrogates and values above
// U+10FFFF become U+FFFD; 0x80-0x9F map through windows-1252).
CharRef readCharRef(std::string_view text, std::size_t pos, bool inAttribute);

// `text` with every reference replaced by its characters.
std::string decodeCharRefs(std::string_view text, bool inAttribute);

} // namespace qh::mime
