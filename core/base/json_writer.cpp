#include "core/base/json_writer.hpp"

#include <charconv>

#include "core/base/utf8.hpp"

namespace qh {

namespace {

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
    for (std::size_t i = 0; i < s.size();) {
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
            case '<':
            case '>':
            case '&':
                unicodeEscape(c);
                break;
            default:
                if (c < 0x20)
                    unicodeEscape(c);
                else
                    out += static_cast<char>(c);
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
