/*
 * Brings message text into the bounded, valid form that records keep, and derives fixed-length
 * digests for identifiers. cleanHeader tidies a header and leaves the cut to clipText.
 */
#include "core/model/text.hpp"

#include <openssl/sha.h>
#include <unicode/uchar.h>

#include "core/base/encoding.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"

namespace qh {

std::string digest(std::string_view text) {
    unsigned char hash[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash);
    // The first 16 bytes of the hash, as 32 hexadecimal digits.
    return hexEncode(std::string_view(reinterpret_cast<const char*>(hash), 16));
}

std::string clipText(std::string_view text, std::size_t limit) {
    // Invalid bytes go first, so the limit counts only what is kept. "abcé" is five bytes; with a
    // limit of 4 the cut would split "é", so it moves back to 3 and leaves "abc".
    std::string valid = utf8::dropInvalid(text);
    if (valid.size() > limit) valid.resize(utf8::boundaryAtOrBefore(valid, limit));
    return valid;
}

std::string cleanHeader(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += utf8::decodeOrReplace(text, i, cp);
        const bool blank = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) ||
                           u_charType(static_cast<UChar32>(cp)) == U_FORMAT_CHAR ||
                           u_isUWhiteSpace(static_cast<UChar32>(cp));
        if (blank) {
            // A space is only noted here and written before the next visible character, so blanks
            // at either end vanish.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        utf8::append(out, cp);
    }
    return clipText(out, limit);
}

std::string canonicalDate(std::string_view text) {
    const auto parsed = parseRfc3339(text);
    if (!parsed || parsed->year < kFirstStoredYear || parsed->year > kLastStoredYear) return {};
    return formatRfc3339Seconds(parsed->instant.unixSeconds);
}

} // namespace qh
