#pragma once
// Files the user saves through the shell's save panel (calendar exports):
// written whole or not at all.

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace qh::shell {

// Replaces (or creates) `path` with `bytes`: an exclusive temporary file in
// the same folder, written, flushed to disk, given mode 0644 and renamed over
// `path`. On failure `path` is as it was and no temporary file is left.
[[nodiscard]] Status saveFileAtomically(const std::string& path, std::string_view bytes);

} // namespace qh::shell
