#pragma once
// Splitting protocol lines into words at runs of spaces and tabs.

#include <cstddef>
#include <string_view>
#include <vector>

namespace qh {

// Calls `visit` with each word of `line` in order (views into it), without
// gathering them: a line of a million words costs no more than one word.
template <class Visit> void forEachWord(std::string_view line, Visit&& visit) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start) visit(line.substr(start, i - start));
    }
}

// The words of `line`; views into it.
std::vector<std::string_view> splitWords(std::string_view line);

} // namespace qh
