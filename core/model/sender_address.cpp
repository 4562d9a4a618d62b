#include "core/model/sender_address.hpp"

#include <algorithm>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace qh {

std::string senderAddress(std::string_view from) {
    std::string_view text = from;
    if (const auto open = text.find('<'); open != std::string_view::npos) {
        const auto close = text.find('>', open + 1);
        if (close == std::string_view::npos) return {};
        text = text.substr(open + 1, close - open - 1);
    }
    text = trimAscii(text);
    if (text.empty() || text.size() > kMaxSenderAddressBytes) return {};
    // Only characters the JSON writer copies as they are, so that the rules
    // take no more room in the state file than their bytes.
    constexpr std::string_view kEscaped = "\"\\<>&\x7f";
    if (!utf8::isValid(text) || text.find("\xE2\x80\xA8") != std::string_view::npos ||
        text.find("\xE2\x80\xA9") != std::string_view::npos ||
        std::any_of(text.begin(), text.end(), [&](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || kEscaped.find(c) != std::string_view::npos;
        }))
        return {};
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return {};
    return asciiLower(text);
}

} // namespace qh
