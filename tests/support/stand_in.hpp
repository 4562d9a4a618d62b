#pragma once
// Small shell scripts written by a test to stand in for a child program.

#include <filesystem>
#include <string>

#include "tests/support/core_process.hpp"

namespace qh::testing {

// Writes `body` as an executable /bin/sh script named `name` in `dir` and
// returns its path.
inline std::filesystem::path writeScript(const TempDir& dir, const std::string& name,
                                         const std::string& body) {
    const auto path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

} // namespace qh::testing
