#pragma once
// Character sets by the labels of the WHATWG Encoding Standard, decoded to
// UTF-8 exactly as the standard's decoders do: "latin1", "iso-8859-1" and
// "us-ascii" name windows-1252, "gb2312" names GBK (read by the gb18030
// decoder), and so on. Unmapped bytes and broken sequences each give U+FFFD,
// with the standard's rules for which bytes are read again afterwards.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qh::mime {

// The decoder that reads an encoding.
enum class Decoder : std::uint8_t {
    utf8,
    singleByte,
    gb18030,
    big5,
    eucJp,
    iso2022Jp,
    shiftJis,
    eucKr,
    replacement,
    utf16Be,
    utf16Le,
    userDefined,
};

// One encoding of the standard: its name ("windows-1252"), its decoder and,
// for a single-byte encoding, the code points of bytes 0x80-0xFF.
struct Encoding {
    std::string_view name;
    Decoder decoder;
    const char16_t* upperHalf;
};

// The encoding that `label` names (ASCII white space trimmed, ASCII case
// ignored), or nullptr for an unknown label. Points to static data.
const Encoding* encodingForLabel(std::string_view label);

// Decodes `bytes` in `encoding` to UTF-8. A leading byte order mark of the
// encoding itself (UTF-8, UTF-16BE, UTF-16LE) is dropped. The result is the
// longest prefix of the decoded text, ending at a character boundary, of at
// most `limit` bytes; decoding stops there.
std::string decodeToUtf8(const Encoding& encoding, std::string_view bytes, std::size_t limit);

// Decodes by label; nothing when the label is unknown.
std::optional<std::string> decodeLabelToUtf8(std::string_view label, std::string_view bytes,
                                             std::size_t limit);

} // namespace qh::mime
