#pragma once
// Name resolution bounded in time and by a cancellation token. The lookup runs
// on a thread of its own that is abandoned when the wait ends first; it then
// frees its result itself.

#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "core/base/cancel.hpp"
#include "core/base/error.hpp"

namespace qh {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Splits "host:port" or "[v6]:port"; fails with "network" when malformed.
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view addr);

// The stream addresses of `host` and numeric `port`, in resolver order.
// Fails with "timeout" past `limit` or the token's deadline, "network" when
// the name does not resolve or the token is cancelled.
Result<std::vector<SocketAddress>> resolveAddress(const std::string& host, const std::string& port,
                                                  Clock::time_point limit, const CancelToken& token);

} // namespace qh
