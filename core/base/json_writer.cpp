/*
 * Builds JSON text by appending to one string, with no tree and no record of the nesting. Each
 * value or key first calls separate(), which decides from the last byte written whether a comma is
 * due. Strings and keys go through appendEscaped, which copies unescaped runs whole. Balancing the
 * begin and end calls, and writing a key before each object member, is left to the caller.
 */
#include "core/base/json_writer.hpp"

#include <array>
#include <charconv>

#include "core/base/utf8.hpp"

namespace qh {

namespace {

// Bytes written as they are: ASCII from the space on, other than " \ < > &.
constexpr auto kPlain = [] {
    // Bytes from 0x80 up stay false, which sends them to the UTF-8 decoding in appendEscaped.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
}();

// The escape of one character that cannot be written as it is, written into
// `buf`; returns its length.
std::size_t escapeInto(char (&buf)[6], char32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    buf[0] = '\\';
    switch (cp) {
    case '"':
        buf[1] = '"';
        return 2;
    case '\\':
        buf[1] = '\\';
        return 2;
    case '\n':
        buf[1] = 'n';
        return 2;
    case '\r':
        buf[1] = 'r';
        return 2;
    case '\t':
        buf[1] = 't';
        return 2;
    default: // control characters, < > & and the two line separators
        buf[1] = 'u';
        buf[2] = kHex[(cp >> 12) & 0xF];
        buf[3] = kHex[(cp >> 8) & 0xF];
        buf[4] = kHex[(cp >> 4) & 0xF];
        buf[5] = kHex[cp & 0xF];
        return 6;
    }
}

// Writes `s` as a string literal. Runs of bytes that need no escape (plain
// ASCII and valid UTF-8 sequences other than U+2028 and U+2029) are appended
// in one piece, each escape in one append.
void appendEscaped(std::string& out, std::string_view s) {
    out += '"';
    const std::size_t size = s.size();
    // Start of the bytes scanned but not yet copied. For a<b the run "a" is copied at i = 1, the
    // escape follows, runStart becomes 2, and the append after the loop adds "b".
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < size) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (kPlain[c]) {
            ++i;
            continue;
        }
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0x80) {
            len = utf8::decode(s, i, cp);
            if (len != 0 && cp != 0x2028 && cp != 0x2029) {
                i += len;
                continue;
            }
        }
        out.append(s.data() + runStart, i - runStart);
        // A length of 0 means the bytes at i do not decode. One byte is replaced and skipped, so
        // scanning resumes at the very next byte.
        if (len == 0) {
            utf8::append(out, utf8::kReplacement);
            len = 1;
        } else {
            char buf[6]{};
            out.append(buf, escapeInto(buf, cp));
        }
        i += len;
        runStart = i;
    }
    out.append(s.data() + runStart, size - runStart);
    out += '"';
}

} // namespace

std::string jsonString(std::string_view value) {
    std::string out;
    appendEscaped(out, value);
    return out;
}

// After {"a":1 the last byte is 1, so the next key gets a comma; after a colon or an opening
// bracket none is due. Text inside strings cannot mislead this test, as a written string ends with
// its quote.
void JsonWriter::separate() {
    if (out_.empty()) return;
    const char last = out_.back();
    if (last != '{' && last != '[' && last != ':') out_ += ',';
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_ += '{';
    return *this;
}
JsonWriter& JsonWriter::endObject() {
    out_ += '}';
    return *this;
}
JsonWriter& JsonWriter::beginArray() {
    separate();
    out_ += '[';
    return *this;
}
JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    return *this;
}
JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    appendEscaped(out_, name);
    out_ += ':';
    return *this;
}
JsonWriter& JsonWriter::string(std::string_view value) {
    separate();
    appendEscaped(out_, value);
    return *this;
}
JsonWriter& JsonWriter::number(std::int64_t value) {
    separate();
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    return *this;
}
JsonWriter& JsonWriter::unsignedNumber(std::uint64_t value) {
    separate();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
    return *this;
}
JsonWriter& JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}
JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}
JsonWriter& JsonWriter::time(Instant value) {
    return string(formatRfc3339(value));
}
JsonWriter& JsonWriter::raw(std::string_view json) {
    // Returns before separate(), because null() calls it itself; a second call would add a second
    // comma.
    if (json.empty()) return null();
    separate();
    out_ += json;
    return *this;
}

JsonWriter& JsonWriter::optMember(std::string_view name, std::string_view value) {
    return value.empty() ? *this : member(name, value);
}
JsonWriter& JsonWriter::optMember(std::string_view name, bool value) {
    return value ? member(name, value) : *this;
}
JsonWriter& JsonWriter::optMember(std::string_view name, std::int64_t value) {
    return value == 0 ? *this : member(name, value);
}

} // namespace qh
