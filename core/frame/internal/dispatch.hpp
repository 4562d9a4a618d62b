#pragma once
// Request dispatch: an action name selects one Engine operation; the raw args
// are decoded into the argument record; the result becomes the reply's data
// (encoded JSON) or its error the reply's code.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/base/json_reader.hpp"
#include "core/engine/engine.hpp"

namespace qh {

// Action names are compared byte for byte. An unknown action, or args that do
// not decode, is "bad_request". Other codes come from the operation unchanged.
[[nodiscard]] Result<std::string> handleRequest(const CancelToken& token, Engine& engine,
                                                std::string_view action,
                                                const std::optional<json::Value>& args);

} // namespace qh
