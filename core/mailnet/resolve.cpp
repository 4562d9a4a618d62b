/*
 * Splits dial addresses and resolves host names without letting a slow lookup hold up the caller.
 * The blocking getaddrinfo runs on a detached thread, which stores its outcome in a shared block
 * and then signals a descriptor. The caller waits on that descriptor together with its time limit
 * and token, and on success copies the addresses out. If it gives up early, the thread's own
 * reference keeps the block alive until the lookup ends.
 */
#include "core/mailnet/internal/resolve.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <unistd.h>

#include "core/base/codes.hpp"
#include "core/base/fd_wait.hpp"
#include "core/base/wake_fd.hpp"

namespace qh {
namespace {

// Shared by the waiting caller and the lookup thread; the last owner frees it.
struct Lookup {
    WakeFd wake; // signalled when the lookup is done
    std::mutex mu;
    int status = 0;
    addrinfo* result = nullptr;
    // The result stays null when the lookup failed or never ran, and freeaddrinfo is not portable
    // on a null pointer.
    ~Lookup() {
        if (result != nullptr) freeaddrinfo(result);
    }
};

std::unexpected<Error> network(std::string why) {
    return fail(Error::coded(std::string(codes::kNetwork), Error::plain(std::move(why))));
}

} // namespace

// Splits at the last colon, because an IPv6 host holds colons itself: "[::1]:993" gives "::1" and
// "993". The port is only checked for being present, not for being a number.
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view addr) {
    const auto colon = addr.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == addr.size()) return network("address without port");
    std::string_view host = addr.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    if (host.empty()) return network("address without host");
    return std::pair{std::string(host), std::string(addr.substr(colon + 1))};
}

Result<std::vector<SocketAddress>> resolveAddress(const std::string& host, const std::string& port,
                                                  Clock::time_point limit, const CancelToken& token) {
    auto lookup = std::make_shared<Lookup>();
    if (!lookup->wake.valid()) return network("no wake-up descriptor");
    try {
        // Everything is captured by value: the thread may outlive this call, and references to
        // `host` or `port` would then dangle.
        std::thread([lookup, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            // The port must be numeric, so no service name is looked up.
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* result = nullptr;
            const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
            {
                // The outcome is stored before the signal is sent, so a caller that wakes up finds
                // it complete. The lock is released first, so the woken caller need not wait for
                // it.
                std::lock_guard guard(lookup->mu);
                lookup->status = status;
                lookup->result = result;
            }
            lookup->wake.signal();
        }).detach();
    } catch (const std::system_error&) {
        return network("resolver thread could not start");
    }
    switch (waitForFd(lookup->wake.readEnd(), FdReady::readable, limit, token)) {
    case WaitResult::ready:
        break;
    case WaitResult::limit:
    case WaitResult::deadline:
        // Returning here abandons the lookup without joining it; the thread finishes by itself and
        // its late result is released with the block.
        return fail(codes::kTimeout);
    case WaitResult::cancelled:
        return network("cancelled");
    }
    std::lock_guard guard(lookup->mu);
    if (lookup->status != 0)
        return network(std::string("name not resolved: ") + ::gai_strerror(lookup->status));
    std::vector<SocketAddress> out;
    for (const addrinfo* ai = lookup->result; ai != nullptr; ai = ai->ai_next) {
        // An address too long for the fixed storage is skipped, which keeps the copy below within
        // bounds.
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress a;
        // Copied by value, since the resolver's list is freed along with the shared block.
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        out.push_back(a);
    }
    if (out.empty()) return network("name has no address");
    return out;
}

} // namespace qh
