/*
 * Checks an address by validating its UTF-8, splitting it at the last "@" and testing both halves
 * with one dot-atom scanner.
 */
#include "core/engine/mail_address.hpp"

#include "core/base/utf8.hpp"

namespace qh {

namespace {

bool isAtext(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
    // Bytes from 0x80 up pass unchecked here because isBareAddress has already refused invalid
    // UTF-8.
    return c >= 0x80 || kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

// dot-atom-text = 1*atext *("." 1*atext)
bool parseDotAtom(std::string_view text) {
    if (text.empty()) return false;
    // Starting as if after a dot refuses a leading dot, as in ".a", by the same test that refuses
    // "a..b".
    bool afterDot = true;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '.') {
            if (afterDot) return false;
            afterDot = true;
            continue;
        }
        if (!isAtext(c)) return false;
        afterDot = false;
    }
    return !afterDot;
}

} // namespace

bool isBareAddress(std::string_view text) {
    if (!utf8::isValid(text)) return false;
    // In "a@b@c" the local part becomes "a@b", which fails because "@" is not atom text.
    const auto at = text.rfind('@');
    if (at == std::string_view::npos) return false;
    return parseDotAtom(text.substr(0, at)) && parseDotAtom(text.substr(at + 1));
}

} // namespace qh
