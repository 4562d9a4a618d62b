#pragma once
// The argument records of the bridge's actions, decoded from a request's args.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_reader.hpp"
#include "core/engine/engine.hpp"

namespace qh {

struct Arguments {
    std::string id; // account or record identifier, not the request number
    std::string email;
    std::string password;
    std::string token;
    std::string code;
    std::vector<std::string> paths;
    std::string area;
    bool value = false;
    std::optional<std::vector<std::string>> ids; // record identifiers; absent or null: none given
    std::string sender;                          // a sender address
    std::optional<bool> enabled;                 // a switch; absent or null: not given
};

// Absent or null args give the empty record; anything but an object, or a
// member of the wrong type, is "bad_request".
[[nodiscard]] Result<Arguments> decodeArguments(const std::optional<json::Value>& args);
// Absent args are "bad_request" too.
[[nodiscard]] Result<IMAPOptions> decodeIMAPOptions(const std::optional<json::Value>& args);

} // namespace qh
