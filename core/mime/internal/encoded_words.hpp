#pragma once
// RFC 2047 encoded words ("=?charset?B|Q?text?=") in unstructured header
// text such as Subject and From.

#include <optional>
#include <string>
#include <string_view>

namespace qh::mime {

// Decodes the encoded words of an unfolded header value. White space between
// two adjacent encoded words is dropped. Words in UTF-8 are copied, in
// US-ASCII bytes above 127 become U+FFFD, in ISO-8859-1 bytes are Latin-1;
// any other charset (an RFC 2231 "*language" suffix ignored) is looked up as
// a WHATWG encoding label. Returns nothing when any word fails to decode: an
// empty or unknown charset, an encoding other than B or Q, base64 that is
// not base64, or a Q "=" without two hexadecimal digits. Text that only
// looks like the start of a word ("=?" without the rest) is no word and stays
// as it is. Runs in time linear in the value.
std::optional<std::string> decodeEncodedWords(std::string_view value);

// decodeEncodedWords, or `value` unchanged, whole, when that fails.
std::string decodeHeaderText(std::string_view value);

} // namespace qh::mime
