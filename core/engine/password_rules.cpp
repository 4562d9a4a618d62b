/*
 * Tests typed passwords for blank text, excess length and characters that are not allowed.
 */
#include "core/engine/internal/password_rules.hpp"

#include "core/base/ascii.hpp"
#include "core/engine/engine.hpp"

namespace qh {

bool hasLineBreakOrNul(std::string_view text) {
    // The explicit length matters: without it the set would end at its leading NUL and match
    // nothing.
    return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

bool isUsablePassword(std::string_view password) {
    return !trimAscii(password).empty() && password.size() <= kMaxPasswordBytes &&
           !hasLineBreakOrNul(password);
}

} // namespace qh
