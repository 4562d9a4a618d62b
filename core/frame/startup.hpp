#pragma once
// From the process's first instruction to its exit: options, the state
// directory and its instance lock, the store, the engine, the bridge loop.

#include <string>
#include <vector>

namespace qh {

// Runs the core with the given arguments (without the program name) on
// standard input and output, and ends the process: with status 2 for a
// malformed command line, else 0. Tasks still running when the input ends are
// abandoned; the process ends with _Exit so that they never meet destroyed
// objects.
[[noreturn]] void runCore(const std::string& program, const std::vector<std::string>& args);

} // namespace qh
