#pragma once
// Decoding of one incoming bridge line: a request or a vault result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_reader.hpp"
#include "core/vault/vault.hpp"

namespace qh {

struct Request {
    std::uint64_t vaultId = 0;
    VaultResult vaultResult;
    std::uint64_t id = 0;
    std::string action;
    std::optional<json::Value> args; // absent: no arguments
};

// Keys match without regard to letter case, the last repeat counts, unknown
// keys are ignored. A type mismatch, malformed JSON, a non-object or anything
// after the object makes the line invalid (nullopt).
// The decoding's own copies of the line's strings are wiped before it returns.
[[nodiscard]] std::optional<Request> decodeRequest(std::string_view line);

// Wipes every string held in `value` (member values and array elements, at any
// depth): request arguments may carry a password or a sign-in code.
void wipeStrings(json::Value& value);

} // namespace qh
