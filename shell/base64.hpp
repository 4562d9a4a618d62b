#pragma once
// Standard Base64 (alphabet with + and /, = padding, no line breaks).

#include <string>
#include <string_view>

namespace qh::shell {

std::string encodeBase64(std::string_view bytes);

} // namespace qh::shell
