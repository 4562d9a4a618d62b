#include "core/base/fd_wait.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/base/wake_fd.hpp"

namespace qh {

namespace {

// Longest single poll. Without a wake-up descriptor (none could be made, e.g.
// the process ran out of descriptors) the wait polls in short slices instead,
// so a cancellation still ends it soon.
constexpr int kMaxPollMs = 60 * 60 * 1000;
constexpr int kSlicePollMs = 50;

// Milliseconds to wait until `until`, rounded up so that a poll never returns
// before it, and capped at `cap`.
int pollTimeout(Clock::time_point until, int cap) {
    const auto now = Clock::now();
    if (until <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return left > cap ? cap : static_cast<int>(left);
}

} // namespace

WaitResult waitForFd(int fd, FdReady want, Clock::time_point limit, const CancelToken& token) {
    if (auto reason = token.waitEnd(limit)) return *reason;

    const WakeFd wake;
    std::optional<CancelToken::Registration> registration;
    if (wake.valid()) {
        registration = token.onLaterCancel([&wake] { wake.signal(); });
        if (!registration) return WaitResult::cancelled;
    }

    const auto until = token.boundedBy(limit);
    const short events = want == FdReady::readable ? POLLIN : POLLOUT;
    pollfd fds[2] = {{fd, events, 0}, {wake.readEnd(), POLLIN, 0}};
    const nfds_t count = wake.valid() ? 2 : 1;
    for (;;) {
        const int rc = ::poll(fds, count, pollTimeout(until, wake.valid() ? kMaxPollMs : kSlicePollMs));
        // A failing poll (other than an interruption) is left to the following
        // read or write to report.
        if (rc < 0 && errno != EINTR) return WaitResult::ready;
        if (rc > 0 && fds[0].revents != 0 && !token.cancelled()) return WaitResult::ready;
        if (auto reason = token.waitEnd(limit)) return *reason;
    }
}

} // namespace qh
