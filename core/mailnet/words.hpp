#pragma once
// Splitting protocol lines into words at runs of spaces and tabs.

#include <string_view>
#include <vector>

namespace qh {

// The words of `line`; views into it.
std::vector<std::string_view> splitWords(std::string_view line);

} // namespace qh
