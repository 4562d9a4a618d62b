#pragma once
// File-system helpers with the modes the core's private files need.

#include <filesystem>

#include "core/base/error.hpp"

namespace qh {

// Creates `dir` and its missing parents with mode 0700 (existing ones are left
// as they are). Succeeds when `dir` already is a directory.
[[nodiscard]] Status createPrivateDirectories(const std::filesystem::path& dir);

} // namespace qh
