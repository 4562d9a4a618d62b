/*
 * Wraps an eventfd or a pipe behind one pair of descriptors, opened by the constructor, written by
 * signal and closed by the destructor.
 */
#include "core/base/wake_fd.hpp"

#include <unistd.h>

#include <cstdint>

#include "core/base/posix_calls.hpp"

#if QH_LINUX_CALLS
#include <sys/eventfd.h>
#endif

namespace qh {

WakeFd::WakeFd() {
#if QH_LINUX_CALLS
    read_ = write_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
    int ends[2];
    if (posix::openPipe(ends, true) != 0) return;
    read_ = ends[0];
    write_ = ends[1];
#endif
}

WakeFd::~WakeFd() {
    if (read_ >= 0) ::close(read_);
    // With an eventfd both members hold the same descriptor, which must be closed only once.
    if (write_ >= 0 && write_ != read_) ::close(write_);
}

void WakeFd::signal() const noexcept {
    if (write_ < 0) return;
#if QH_LINUX_CALLS
    // An eventfd takes writes of eight bytes, hence the 64-bit value.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(write_, &one, sizeof one);
#else
    const char one = 1;
    [[maybe_unused]] const auto written = ::write(write_, &one, 1);
#endif
}

std::string_view WakeFd::mechanism() {
    return QH_LINUX_CALLS ? "eventfd" : "pipe";
}

} // namespace qh
