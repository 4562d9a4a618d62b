#pragma once
// Media types (RFC 2045 Content-Type, also the shape of Content-Disposition)
// with parameters, including RFC 2231 extended values (charset'language'
// percent-encoding) and continuations (name*0, name*1*, ...).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh::mime {

struct MediaType {
    std::string type; // "type/subtype", lower case
    // Parameter names in lower case; values unquoted and, for RFC 2231
    // values, percent-decoded and converted to UTF-8 from their charset.
    std::vector<std::pair<std::string, std::string>> parameters;

    // The value of parameter `name` (lower case), or "" when absent.
    std::string parameter(std::string_view name) const;
};

// Parses "type/subtype *(; name=value)". Returns nothing when the type or the
// subtype is missing. Parameter parsing is lenient: a parameter that does not
// parse ends the list and keeps those before it; unquoted values may hold any
// byte but blanks, ";" and '"'; an unterminated quoted string runs to the
// end; the first of two same-named parameters wins, except that an RFC 2231
// form wins over a plain one. Continuation sections are joined in order up to
// the first missing number.
std::optional<MediaType> parseMediaType(std::string_view value);

} // namespace qh::mime
