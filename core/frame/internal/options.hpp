#pragma once
// The core's command line: --state and --apple, single or double dash, the
// value after '=' or as the next argument; -h prints the usage text.

#include <string>
#include <vector>

namespace qh {

struct CoreOptions {
    std::string state; // absolute path of the state file
    std::string apple; // absolute path of the Apple Mail bridge script
};

struct OptionParse {
    enum class Outcome { Run, Help, Malformed } outcome = Outcome::Run;
    CoreOptions options;
    std::string message; // what was wrong, for a malformed command line
};

// Parsing stops at the first argument that is not an option, or after "--".
[[nodiscard]] OptionParse parseOptions(const std::vector<std::string>& args);

// Lists each option with its help text.
[[nodiscard]] std::string usageText(const std::string& program);

// Both paths non-empty and beginning with '/'.
[[nodiscard]] bool launchedByShell(const CoreOptions& options);

inline constexpr const char* kLauncherMessage = "Quellhafen Core requires the native launcher";

} // namespace qh
