#pragma once
// Descriptor calls whose one-step Linux forms (eventfd, pipe2, SOCK_NONBLOCK |
// SOCK_CLOEXEC) do not exist on macOS. Each has its portable POSIX form beside
// it. Linux builds take the Linux forms unless QH_POSIX_ONLY is defined (the
// CMake option of that name), which makes them take exactly the forms macOS
// takes, so that those are compiled and tested on Linux as well.

#include <string_view>

#if defined(__linux__) && !defined(QH_POSIX_ONLY)
#define QH_LINUX_CALLS 1
#else
#define QH_LINUX_CALLS 0
#endif

namespace qh::posix {

// Which forms this build uses: "linux" or "posix".
[[nodiscard]] std::string_view callForms();

// A pipe whose ends are close-on-exec, and non-blocking when asked. 0, or -1
// with errno set (no descriptor is left open then).
[[nodiscard]] int openPipe(int ends[2], bool nonBlocking);

// A non-blocking, close-on-exec stream socket of `family`; where the system
// has SO_NOSIGPIPE it is set, so no write on it raises SIGPIPE. The socket, or
// -1 with errno set.
[[nodiscard]] int openStreamSocket(int family);

// Flags for every send(): MSG_NOSIGNAL where the system has it (Linux and
// POSIX.1-2008 systems); 0 elsewhere, where SO_NOSIGPIPE does the same.
[[nodiscard]] int sendFlags();

} // namespace qh::posix
