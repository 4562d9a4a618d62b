#pragma once
// The kind of a mail file by its extension, and the message length line of an
// .emlx file: shared by the import and by reading an original back.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qh {

enum class FileKind { Eml, Emlx, Mbox, Other };

// The last path element from its last dot on, letters compared without case.
FileKind mailFileKind(std::string_view path);

// The message length of an .emlx file from its first line (line feed
// included): a positive decimal number, white space around it allowed.
std::optional<std::uint64_t> emlxLength(std::string_view line);

} // namespace qh
