#pragma once
// Character sets by the labels of the WHATWG Encoding Standard, decoded to
// UTF-8. "latin1", "iso-8859-1" and "us-ascii" name windows-1252, "gb2312"
// names GBK (decoded as gb18030), and so on, as the standard's label table
// says. Conversion runs through ICU except for UTF-8, windows-1252,
// ISO-8859-16, x-user-defined and the replacement encoding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qh::mime {

// One encoding of the standard: its name ("windows-1252") and the ICU
// converter that decodes it ("" for those decoded here).
struct Encoding {
    std::string_view name;
    const char* icuConverter;
};

// The encoding that `label` names (ASCII white space trimmed, ASCII case
// ignored), or nullptr for an unknown label. Points to static data.
const Encoding* encodingForLabel(std::string_view label);

// Decodes `bytes` in `encoding` to UTF-8. Malformed input becomes U+FFFD, as
// the standard's decoders do; a leading byte order mark of UTF-8 or UTF-16 is
// dropped. The result is cut to at most `limit` bytes at a character
// boundary. Returns nothing when the converter is not available.
std::optional<std::string> decodeToUtf8(const Encoding& encoding, std::string_view bytes, std::size_t limit);

// Decodes by label; nothing when the label is unknown or not available.
std::optional<std::string> decodeLabelToUtf8(std::string_view label, std::string_view bytes,
                                             std::size_t limit);

} // namespace qh::mime
