#include "core/mime/charset.hpp"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace qh::mime {

namespace {

#include "core/mime/single_byte_tables.inc"

struct LabelEntry {
    std::string_view label;
    std::string_view encoding;
};
constexpr LabelEntry kLabels[] = {
#include "core/mime/encoding_labels.inc"
};

// Encoding name -> ICU converter name ("" = decoded here).
constexpr Encoding kEncodings[] = {
    {"UTF-8", ""},
    {"IBM866", "ibm-866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", ""},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macintosh"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", ""},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"GBK", "GB18030"}, // the standard's GBK decoder is the gb18030 decoder
    {"gb18030", "GB18030"},
    {"Big5", "Big5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
    {"replacement", ""},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
    {"x-user-defined", ""},
};

constexpr std::size_t kLongestLabel = 20;

// Appends `cp` unless that would pass `limit`; returns false when full.
bool appendLimited(std::string& out, char32_t cp, std::size_t limit) {
    const std::size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (out.size() + len > limit) return false;
    utf8::append(out, cp);
    return true;
}

std::string decodeSingleByte(std::string_view bytes, const char16_t (&high)[128], std::size_t limit) {
    std::string out;
    out.reserve(std::min(limit, bytes.size() + bytes.size() / 4));
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            if (out.size() + 1 > limit) break;
            out += c;
        } else if (!appendLimited(out, high[b - 0x80], limit)) {
            break;
        }
    }
    return out;
}

std::string decodeUserDefined(std::string_view bytes, std::size_t limit) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!appendLimited(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + b - 0x80, limit)) break;
    }
    return out;
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

std::optional<std::string> decodeWithIcu(const char* converter, std::string_view bytes, std::size_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(converter, &status));
    if (U_FAILURE(status) || !cnv) return std::nullopt;
    // No encoding here yields more UTF-16 units than input bytes, plus what a
    // flush at the end may add.
    std::vector<UChar> units(bytes.size() + 8);
    UChar* target = units.data();
    const char* source = bytes.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &target, units.data() + units.size(), &source, bytes.data() + bytes.size(),
                   nullptr, true, &status);
    // An overflow cannot happen with the sizes above; should it, the units
    // converted so far are still good.
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
    std::string out;
    out.reserve(std::min(limit, static_cast<std::size_t>(target - units.data()) * 2));
    for (const UChar* u = units.data(); u < target; ++u) {
        char32_t cp = *u;
        if (cp >= 0xD800 && cp <= 0xDBFF && u + 1 < target && u[1] >= 0xDC00 && u[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[1] - 0xDC00);
            ++u;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = utf8::kReplacement;
        }
        if (!appendLimited(out, cp, limit)) break;
    }
    return out;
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

std::optional<std::string> decodeToUtf8(const Encoding& encoding, std::string_view bytes, std::size_t limit) {
    const std::string_view name = encoding.name;
    if (name == "UTF-8") {
        bytes = dropPrefix(bytes, "\xEF\xBB\xBF");
        if (utf8::isValid(bytes)) {
            std::string out(bytes.substr(0, utf8::boundaryAtOrBefore(bytes, std::min(limit, bytes.size()))));
            return out;
        }
        return decodeWithIcu("UTF-8", bytes, limit);
    }
    if (name == "windows-1252") return decodeSingleByte(bytes, kWindows1252High, limit);
    if (name == "ISO-8859-16") return decodeSingleByte(bytes, kIso8859_16High, limit);
    if (name == "x-user-defined") return decodeUserDefined(bytes, limit);
    if (name == "replacement") {
        // The standard decodes these (ISO-2022-KR, HZ, ...) as one U+FFFD, so
        // that their escape sequences cannot smuggle text past a filter.
        if (bytes.empty() || limit < 3) return std::string();
        return std::string("\xEF\xBF\xBD");
    }
    if (name == "UTF-16LE") bytes = dropPrefix(bytes, "\xFF\xFE");
    if (name == "UTF-16BE") bytes = dropPrefix(bytes, "\xFE\xFF");
    return decodeWithIcu(encoding.icuConverter, bytes, limit);
}

std::optional<std::string> decodeLabelToUtf8(std::string_view label, std::string_view bytes,
                                             std::size_t limit) {
    const Encoding* encoding = encodingForLabel(label);
    if (!encoding) return std::nullopt;
    return decodeToUtf8(*encoding, bytes, limit);
}

} // namespace qh::mime
