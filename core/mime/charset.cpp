#include "core/mime/internal/charset.hpp"

#include <algorithm>
#include <iterator>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/mime/internal/charset_decoders.hpp"

namespace qh::mime {

namespace {

struct LabelEntry {
    std::string_view label;
    std::string_view encoding;
};

#include "core/mime/internal/encoding_labels.inc"
#include "core/mime/internal/single_byte_tables.inc"
// After the tables, which it names.
#include "core/mime/internal/encodings.inc"

// Bytes 0x80-0xFF through the encoding's table (U+FFFD where it has none).
void decodeSingleByte(std::string_view bytes, const char16_t* upperHalf, Utf8Writer& out) {
    ByteQueue in(bytes);
    for (;;) {
        if (!out.putAscii(in.readAsciiRun())) return;
        const int byte = in.read();
        if (byte == kEndOfQueue || !out.put(upperHalf[byte - 0x80])) return;
    }
}

// Bytes 0x80-0xFF become U+F780-U+F7FF.
void decodeUserDefined(std::string_view bytes, Utf8Writer& out) {
    ByteQueue in(bytes);
    for (;;) {
        if (!out.putAscii(in.readAsciiRun())) return;
        const int byte = in.read();
        if (byte == kEndOfQueue || !out.put(static_cast<char32_t>(0xF780 + byte - 0x80))) return;
    }
}

std::string_view dropPrefix(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

} // namespace

const Encoding* encodingForLabel(std::string_view label) {
    label = trimAscii(label);
    if (label.empty() || label.size() > kLongestLabel) return nullptr;
    const std::string lower = asciiLower(label);
    const auto* it =
        std::lower_bound(std::begin(kLabels), std::end(kLabels), lower,
                         [](const LabelEntry& e, const std::string& key) { return e.label < key; });
    if (it == std::end(kLabels) || it->label != lower) return nullptr;
    for (const Encoding& e : kEncodings)
        if (e.name == it->encoding) return &e;
    return nullptr;
}

std::string decodeToUtf8(const Encoding& encoding, std::string_view bytes, std::size_t limit) {
    if (encoding.decoder == Decoder::utf8) {
        // Valid UTF-8, by far the most common case, decodes to itself.
        bytes = dropPrefix(bytes, "\xEF\xBB\xBF");
        if (utf8::isValid(bytes))
            return std::string(
                bytes.substr(0, utf8::boundaryAtOrBefore(bytes, std::min(limit, bytes.size()))));
    }
    Utf8Writer out(limit);
    // Most text needs about as many bytes in UTF-8 as in its own encoding.
    out.reserve(bytes.size() + bytes.size() / 4);
    switch (encoding.decoder) {
    case Decoder::utf8:
        decodeUtf8(bytes, out); // the byte order mark dropped above
        break;
    case Decoder::singleByte:
        decodeSingleByte(bytes, encoding.upperHalf, out);
        break;
    case Decoder::gb18030:
        decodeGb18030(bytes, out);
        break;
    case Decoder::big5:
        decodeBig5(bytes, out);
        break;
    case Decoder::eucJp:
        decodeEucJp(bytes, out);
        break;
    case Decoder::iso2022Jp:
        decodeIso2022Jp(bytes, out);
        break;
    case Decoder::shiftJis:
        decodeShiftJis(bytes, out);
        break;
    case Decoder::eucKr:
        decodeEucKr(bytes, out);
        break;
    case Decoder::replacement:
        // ISO-2022-KR, HZ and the like decode as one U+FFFD, so that their
        // escape sequences cannot smuggle text past a filter.
        if (!bytes.empty()) out.error();
        break;
    case Decoder::utf16Be:
        decodeUtf16(dropPrefix(bytes, "\xFE\xFF"), true, out);
        break;
    case Decoder::utf16Le:
        decodeUtf16(dropPrefix(bytes, "\xFF\xFE"), false, out);
        break;
    case Decoder::userDefined:
        decodeUserDefined(bytes, out);
        break;
    }
    return out.take();
}

std::optional<std::string> decodeLabelToUtf8(std::string_view label, std::string_view bytes,
                                             std::size_t limit) {
    const Encoding* encoding = encodingForLabel(label);
    if (!encoding) return std::nullopt;
    return decodeToUtf8(*encoding, bytes, limit);
}

} // namespace qh::mime
