#include "core/base/json_writer.hpp"

#include <array>
#include <charconv>

#include "core/base/utf8.hpp"

namespace qh {

namespace {

// Bytes written as they are: ASCII from the space on, other than " \ < > &.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
}();

void appendEscaped(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto unicodeEscape = [&](unsigned cp) {
        out += "\\u";
        out += kHex[(cp >> 12) & 0xF];
        out += kHex[(cp >> 8) & 0xF];
        out += kHex[(cp >> 4) & 0xF];
        out += kHex[cp & 0xF];
    };
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // Copy the longest run that needs no escape in one go.
        std::size_t run = i;
        while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])])
            ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                unicodeEscape(c); // control characters and < > &
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = utf8::decode(s, i, cp);
        if (len == 0) {
            utf8::append(out, utf8::kReplacement);
            ++i;
        } else if (cp == 0x2028 || cp == 0x2029) {
            unicodeEscape(cp);
            i += len;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
    out += '"';
}

} // namespace

std::string jsonString(std::string_view value) {
    std::string out;
    appendEscaped(out, value);
    return out;
}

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
