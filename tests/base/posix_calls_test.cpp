// The descriptor calls behind the Linux/POSIX seam: whichever form this build
// compiled, the descriptors come out with the same flags, and the wake-up
// descriptor wakes a poll from another thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "core/base/posix_calls.hpp"
#include "core/base/wake_fd.hpp"

namespace qh {
namespace {

bool closeOnExec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}
bool nonBlocking(int fd) {
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}
bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

// The forms compiled are the ones the build asked for: QH_POSIX_ONLY (and
// every system but Linux) takes the portable ones that macOS has.
TEST(PosixCalls, BuildTakesTheFormsItAskedFor) {
#if defined(QH_POSIX_ONLY) || !defined(__linux__)
    EXPECT_EQ(posix::callForms(), "posix");
    EXPECT_EQ(WakeFd::mechanism(), "pipe");
#else
    EXPECT_EQ(posix::callForms(), "linux");
    EXPECT_EQ(WakeFd::mechanism(), "eventfd");
#endif
}

TEST(PosixCalls, PipeEndsAreCloseOnExecAndNonBlockingOnlyWhenAsked) {
    for (bool wanted : {false, true}) {
        int ends[2] = {-1, -1};
        ASSERT_EQ(posix::openPipe(ends, wanted), 0);
        for (int fd : ends) {
            EXPECT_TRUE(closeOnExec(fd));
            EXPECT_EQ(nonBlocking(fd), wanted);
        }
        const char byte = 'x';
        EXPECT_EQ(::write(ends[1], &byte, 1), 1);
        char got = 0;
        EXPECT_EQ(::read(ends[0], &got, 1), 1);
        EXPECT_EQ(got, 'x');
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

TEST(PosixCalls, StreamSocketIsNonBlockingAndCloseOnExec) {
    for (int family : {AF_INET, AF_INET6}) {
        const int fd = posix::openStreamSocket(family);
        if (fd < 0 && family == AF_INET6) continue; // no IPv6 in this network namespace
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(closeOnExec(fd));
        EXPECT_TRUE(nonBlocking(fd));
        int type = 0;
        socklen_t len = sizeof type;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
        EXPECT_EQ(type, SOCK_STREAM);
#if defined(SO_NOSIGPIPE)
        int noSigpipe = 0;
        len = sizeof noSigpipe;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &noSigpipe, &len), 0);
        EXPECT_NE(noSigpipe, 0);
#endif
        ::close(fd);
    }
}

// A send on a connection whose peer has gone fails with EPIPE instead of
// ending the process, with the core's default SIGPIPE action.
TEST(PosixCalls, SendToAClosedPeerReportsEpipeInsteadOfSignal) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    const int fd = posix::openStreamSocket(AF_INET);
    ASSERT_GE(fd, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ASSERT_EQ(errno, EINPROGRESS);
        pollfd p{fd, POLLOUT, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
    }
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ::close(peer);
    ::close(listener);

    // Run in a child so a SIGPIPE would show as its end, not this runner's.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        const char chunk[4096] = {};
        for (int i = 0; i < 1000; ++i) {
            const ssize_t n = ::send(fd, chunk, sizeof chunk, posix::sendFlags());
            if (n < 0 && errno == EPIPE) ::_exit(0);
            if (n < 0 && errno != EAGAIN && errno != ECONNRESET) ::_exit(1);
            ::usleep(1000);
        }
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fd);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WakeFd, SignalFromAnotherThreadWakesAPoll) {
    const WakeFd wake;
    ASSERT_TRUE(wake.valid());
    EXPECT_TRUE(closeOnExec(wake.readEnd()));
    EXPECT_TRUE(nonBlocking(wake.readEnd()));
    EXPECT_FALSE(readable(wake.readEnd(), 0));
    std::thread signaller([&wake] { wake.signal(); });
    EXPECT_TRUE(readable(wake.readEnd(), 5000));
    signaller.join();
    // Never drained: it stays readable, and more signals do not block.
    for (int i = 0; i < 100000; ++i)
        wake.signal();
    EXPECT_TRUE(readable(wake.readEnd(), 0));
}

} // namespace
} // namespace qh
