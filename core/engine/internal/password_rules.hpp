#pragma once
// What makes a typed mailbox password usable: some text that is not white
// space, at most 512 bytes, and no NUL, CR or LF (which would break the
// protocol lines it travels in).

#include <string_view>

namespace qh {

[[nodiscard]] bool hasLineBreakOrNul(std::string_view text);
// `password` is checked as given; callers trim first where they must.
[[nodiscard]] bool isUsablePassword(std::string_view password);

} // namespace qh
