#include "core/base/posix_calls.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qh::posix {

#if !QH_LINUX_CALLS
namespace {

// Sets close-on-exec (and O_NONBLOCK when asked) on `fd`; false with errno set.
bool setFlags(int fd, bool nonBlocking) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
    if (!nonBlocking) return true;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace
#endif

std::string_view callForms() {
    return QH_LINUX_CALLS ? "linux" : "posix";
}

int openPipe(int ends[2], bool nonBlocking) {
#if QH_LINUX_CALLS
    return ::pipe2(ends, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
#else
    // Between pipe() and fcntl() a child spawned by another thread could
    // inherit the ends; the process runner spawns with the descriptors it
    // names only (POSIX_SPAWN_CLOEXEC_DEFAULT on macOS), and nothing else of
    // the core starts programs.
    if (::pipe(ends) != 0) return -1;
    for (int i = 0; i < 2; ++i) {
        if (!setFlags(ends[i], nonBlocking)) {
            closeKeepingErrno(ends[0]);
            closeKeepingErrno(ends[1]);
            return -1;
        }
    }
    return 0;
#endif
}

int openStreamSocket(int family) {
#if QH_LINUX_CALLS
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
    const int fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (!setFlags(fd, true)) {
        closeKeepingErrno(fd);
        return -1;
    }
#if defined(SO_NOSIGPIPE)
    // macOS has no MSG_NOSIGNAL for send(); the socket itself is told instead.
    // https://developer.apple.com/library/archive/documentation/System/Conceptual/ManPages_iPhoneOS/man2/setsockopt.2.html
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
#endif
    return fd;
#endif
}

int sendFlags() {
#if defined(MSG_NOSIGNAL)
    return MSG_NOSIGNAL;
#else
    return 0;
#endif
}

} // namespace qh::posix
