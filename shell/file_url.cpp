/*
 * Converts between file URLs and absolute paths, so that different spellings of one file compare
 * equal. The steps to a path run in a fixed order: cut query and fragment, drop the host, decode,
 * then resolve the dots.
 */
#include "shell/file_url.hpp"

#include <vector>

#include "core/base/ascii.hpp"
#include "core/base/encoding.hpp"

namespace qh::shell {

std::optional<std::string> standardizedFilePath(std::string_view url) {
    if (!startsWithIgnoreCase(url, "file://")) return std::nullopt;
    std::string_view rest = url.substr(7);
    // Cut before decoding, so an escaped "%3F" stays part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Removes the nine letters of "localhost" and keeps the slash.
    if (startsWithIgnoreCase(rest, "localhost/")) rest.remove_prefix(9);
    if (!rest.starts_with('/')) return std::nullopt;
    // An escaped NUL cannot be part of a path.
    if (rest.find("%00") != std::string_view::npos) return std::nullopt;
    auto decoded = percentDecodeStrict(rest);
    if (!decoded) return std::nullopt;
    std::vector<std::string_view> parts;
    std::string_view path = *decoded;
    bool trailing = path.size() > 1 && path.ends_with('/');
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        // Runs on decoded text, so "%2e%2e" counts as "..", which at the root has no effect.
        // "/a/./b/../c/" becomes "/a/c/".
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    if (out.empty()) return std::string(1, '/');
    if (trailing) out += '/';
    return out;
}

std::string percentEncode(std::string_view bytes, std::string_view plain) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (isAsciiAlpha(c) || isAsciiDigit(c) || plain.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hexEncode(std::string_view(&c, 1), HexCase::Upper);
        }
    }
    return out;
}

std::string fileURL(std::string_view absolutePath) {
    // "%", "?" and "#" are not in the plain set, so a file name containing them survives the way
    // back.
    return "file://" + percentEncode(absolutePath, "/-._~!$&'()*+,;=:@");
}

} // namespace qh::shell
