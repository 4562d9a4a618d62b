/*
 * Collects the words forEachWord finds; the views last only as long as line's buffer.
 */
#include "core/mailnet/internal/words.hpp"

namespace qh {

std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> out;
    forEachWord(line, [&](std::string_view word) { out.push_back(word); });
    return out;
}

} // namespace qh
