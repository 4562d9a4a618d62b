/*
 * Checks that a text is a single line without control characters and builds the Mail address for a
 * Message-ID from it.
 */
#include "shell/mail_link.hpp"

#include <algorithm>

#include "shell/file_url.hpp"
#include "shell/settings.hpp"

namespace qh::shell {

bool isPlainLine(std::string_view text, std::size_t maxBytes) {
    return !text.empty() && text.size() <= maxBytes && std::ranges::none_of(text, [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

std::optional<std::string> mailMessageURL(std::string_view messageId) {
    if (!isPlainLine(messageId, kMaxMessageIdBytes)) return std::nullopt;
    std::string_view bare = messageId;
    // The length limit above includes the brackets. "<>" becomes empty here and is refused below.
    if (bare.size() >= 2 && bare.front() == '<' && bare.back() == '>') bare = bare.substr(1, bare.size() - 2);
    if (bare.empty()) return std::nullopt;
    // "@" stays as it is, as in the addresses Mail itself hands out.
    return "message:%3C" + percentEncode(bare, "-._~@") + "%3E";
}

} // namespace qh::shell
