/*
 * Parses a Content-Type value into a lower-cased "type/subtype" and a list of named parameters.
 * parseMediaType moves one `pos` through the value; the parse helpers start there and leave it
 * just past what they took. Plain parameters keep their order of first appearance, while RFC 2231
 * sections are gathered by base name and joined after the loop, because they may arrive in any
 * order. A malformed parameter ends the loop but keeps those before it; a missing type or subtype
 * gives no result.
 */
#include "core/mime/internal/media_type.hpp"

#include <algorithm>
#include <map>

#include "core/base/ascii.hpp"
#include "core/base/encoding.hpp"
#include "core/mime/internal/charset.hpp"
#include "core/mime/limits.hpp"

namespace qh::mime {

namespace {

// RFC 2045 token characters: printable ASCII except tspecials and space.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned cast keeps bytes from 0x80 up out of the token set, whether or not char is
    // signed.
    if (u <= 32 || u >= 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

void skipBlanks(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && isAsciiSpace(s[pos]))
        ++pos;
}

// Returns an empty view and leaves `pos` alone when no token starts here, which parseMediaType
// takes as malformed input.
std::string_view parseToken(std::string_view s, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < s.size() && isTokenChar(s[pos]))
        ++pos;
    return s.substr(start, pos - start);
}

// quoted-string with backslash escapes; `pos` is at the opening quote.
std::string parseQuotedString(std::string_view s, std::size_t& pos) {
    std::string out;
    // A string without a closing quote runs to the end of the input and is kept.
    for (++pos; pos < s.size(); ++pos) {
        const char c = s[pos];
        if (c == '"') {
            ++pos;
            break;
        }
        // The backslash is dropped and the next character taken literally, so \" does not end the
        // string; a backslash as the very last character stays.
        if (c == '\\' && pos + 1 < s.size()) ++pos;
        out += s[pos];
    }
    return out;
}

// Unquoted value, leniently: anything up to a blank, ";" or '"'.
std::string_view parseBareValue(std::string_view s, std::size_t& pos) {
    // Looser than a token: a/b=c is taken whole although "/" and "=" are no token characters.
    const std::size_t start = pos;
    while (pos < s.size() && !isAsciiSpace(s[pos]) && s[pos] != ';' && s[pos] != '"')
        ++pos;
    return s.substr(start, pos - start);
}

// One section of an RFC 2231 parameter.
struct Section {
    int number = 0;
    bool extended = false; // percent-encoded
    // As parsed, so still percent-encoded when `extended` is set.
    std::string value;
};

// Splits "name*3*" into base "name", number 3, extended true. Returns false
// for a plain name.
bool splitExtendedName(std::string_view name, std::string_view& base, int& number, bool& extended) {
    // `base` is a view into `name` and lives only as long as it. On false the outputs may already
    // be changed and must not be used.
    const std::size_t star = name.find('*');
    if (star == std::string_view::npos || star == 0) return false;
    base = name.substr(0, star);
    std::string_view rest = name.substr(star + 1);
    extended = false;
    number = 0;
    if (rest.empty()) { // name*  (single extended value)
        extended = true;
        return true;
    }
    if (rest.back() == '*') {
        extended = true;
        rest.remove_suffix(1);
    }
    // A section number: at most three digits, no leading zero except "0".
    if (rest.empty() || rest.size() > 3 || !std::all_of(rest.begin(), rest.end(), isAsciiDigit) ||
        (rest.size() > 1 && rest[0] == '0'))
        return false;
    // Three digits at most, so the number ends at 999 or below and cannot overflow.
    for (char c : rest)
        number = number * 10 + (c - '0');
    return true;
}

// Joins the sections of one parameter and decodes the extended parts.
std::string joinSections(std::vector<Section>& sections) {
    // The stable sort keeps repeated numbers in arrival order, so the first one counts. Sections
    // 0, 1, 1, 2 give 0 and 1; the second 1 meets an expected 2 and ends the value.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const Section& a, const Section& b) { return a.number < b.number; });
    std::string charset;
    std::string bytes;
    bool anyExtended = false;
    int expected = 0;
    for (Section& s : sections) {
        if (s.number != expected) break; // a gap or a repeated number ends the value
        ++expected;
        std::string_view v = s.value;
        if (s.extended) {
            // Section 0 alone can name the charset: utf-8'de'%C3%A4 gives charset utf-8 and value
            // %C3%A4. With fewer than two quotes the whole text is the value.
            if (s.number == 0) {
                // charset'language'value
                const std::size_t q1 = v.find('\'');
                const std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                if (q2 != std::string_view::npos) {
                    charset = std::string(v.substr(0, q1));
                    v = v.substr(q2 + 1);
                }
            }
            anyExtended = true;
            bytes += percentDecodeLenient(v);
        } else {
            bytes.append(v);
        }
    }
    // Conversion waits until the bytes of the sections are joined, since a multibyte character may
    // be split between two of them. If it fails, the unconverted bytes are returned.
    if (anyExtended && !charset.empty()) {
        const std::string lower = asciiLower(charset);
        if (lower != "us-ascii" && lower != "utf-8") {
            if (auto text = decodeLabelToUtf8(charset, bytes, kMaxDecodedPartBytes)) return *text;
        }
    }
    return bytes;
}

} // namespace

// Compares exactly, and parseMediaType stores lower-cased names, so `name` must be lower case. An
// absent parameter and an empty one both give an empty string.
std::string MediaType::parameter(std::string_view name) const {
    for (const auto& [key, value] : parameters)
        if (key == name) return value;
    return {};
}

std::optional<MediaType> parseMediaType(std::string_view value) {
    std::size_t pos = 0;
    skipBlanks(value, pos);
    const std::string_view type = parseToken(value, pos);
    if (type.empty() || pos >= value.size() || value[pos] != '/') return std::nullopt;
    ++pos;
    const std::string_view subtype = parseToken(value, pos);
    if (subtype.empty()) return std::nullopt;

    MediaType result;
    result.type = asciiLower(type);
    result.type += '/';
    result.type += asciiLower(subtype);

    std::vector<std::pair<std::string, std::string>> plain;
    // Holds positions rather than pointers, because `plain` may reallocate as it grows.
    std::map<std::string, std::size_t, std::less<>> plainIndex; // name -> position in `plain`
    std::map<std::string, std::vector<Section>, std::less<>> extended;
    for (;;) {
        skipBlanks(value, pos);
        if (pos >= value.size() || value[pos] != ';') break;
        ++pos;
        skipBlanks(value, pos);
        const std::string_view name = parseToken(value, pos);
        // A trailing ";" ends here, with the parameters before it kept.
        if (name.empty()) break;
        skipBlanks(value, pos);
        if (pos >= value.size() || value[pos] != '=') break;
        ++pos;
        skipBlanks(value, pos);
        std::string v = (pos < value.size() && value[pos] == '"') ? parseQuotedString(value, pos)
                                                                  : std::string(parseBareValue(value, pos));
        std::string lowerName = asciiLower(name);
        std::string_view base;
        int number = 0;
        bool isExtended = false;
        // `base` points into lowerName, hence the copy for the map key. For plain names emplace
        // fails on a repeat, so the first value wins.
        if (splitExtendedName(lowerName, base, number, isExtended)) {
            extended[std::string(base)].push_back({number, isExtended, std::move(v)});
        } else if (plainIndex.emplace(lowerName, plain.size()).second) {
            plain.emplace_back(std::move(lowerName), std::move(v));
        }
    }
    // An extended value takes the place of a plain one with the same name: filename=a.txt with
    // filename*=utf-8''b.txt gives b.txt at the plain one's position.
    for (auto& [name, sections] : extended) {
        std::string joined = joinSections(sections);
        const auto it = plainIndex.find(name);
        if (it != plainIndex.end())
            plain[it->second].second = std::move(joined);
        else
            plain.emplace_back(name, std::move(joined));
    }
    result.parameters = std::move(plain);
    return result;
}

} // namespace qh::mime
