#pragma once
// Reading one imported message back from its file, for display. The file is
// read as the kind its extension names; an .mbox is read from the separator
// line at the stored offset up to the next one, with quoted ">From " lines
// restored as the import read them.
//
// Failures are coded: "original_missing" when the file is gone, unreadable or
// no longer holds a message at that place; "original_too_large" when the
// message is larger than kMaxOriginalBytes.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/model/model.hpp"

namespace qh {

// The raw message, and the message as the import decoded it from the same
// bytes (so the caller can tell whether it is still the same message).
struct OriginalFile {
    std::string raw;
    std::optional<Message> imported;
};

// `path` as the import stored it: a file, or a folder Name.mbox holding the
// file "mbox".
Result<OriginalFile> readOriginalFile(const std::string& path, std::uint64_t offset);

} // namespace qh
