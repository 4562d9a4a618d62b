/*
 * Decides from the last element of a path how a mail file is read, and parses the message length
 * that opens an .emlx file.
 */
#include "core/mime/internal/mailfile_kind.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "core/base/ascii.hpp"
#include "core/mime/mailfile.hpp"

namespace qh {

FileKind mailFileKind(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // Dots in folder names don't count: "/a.mbox/mbox" gives the name "mbox", which has no dot and
    // so is Other.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return FileKind::Other;
    const std::string ext = asciiLower(name.substr(dot));
    if (ext == ".eml") return FileKind::Eml;
    if (ext == ".emlx") return FileKind::Emlx;
    if (ext == ".mbox") return FileKind::Mbox;
    return FileKind::Other;
}

std::optional<std::uint64_t> emlxLength(std::string_view line) {
    if (line.empty() || line.back() != '\n' || line.size() > kMaxEmlxLengthLineBytes) return std::nullopt;
    line = trimAscii(line);
    if (line.empty() || !std::all_of(line.begin(), line.end(), isAsciiDigit)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    // Up to 23 digits fit before the line feed, more than 64 bits can hold, so from_chars may
    // report overflow; that and zero give nothing.
    if (ec != std::errc() || end != line.data() + line.size() || value == 0) return std::nullopt;
    return value;
}

} // namespace qh
