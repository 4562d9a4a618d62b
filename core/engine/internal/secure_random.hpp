#pragma once
// Secrets of the sign-in flow: codes and tokens from the cryptographic random
// source, and comparisons that take no shortcut on the first differing byte.

#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace qh {

inline constexpr std::size_t kChallengeTokenBytes = 24;
inline constexpr int kCodeDigits = 6;

// Six decimal digits with leading zeros, uniform over 000000..999999.
[[nodiscard]] Result<std::string> randomCode();
// 24 random bytes as 48 lower-case hexadecimal digits.
[[nodiscard]] Result<std::string> randomToken();
// Lengths first, then every byte without stopping early.
[[nodiscard]] bool constantTimeEqual(std::string_view a, std::string_view b);

} // namespace qh
