/*
 * Runs waitForFd on real socket pairs whose end is ready, hung up, or silent until a limit,
 * deadline, cancellation or signal comes into play. SocketPair owns both descriptors and lets a
 * test close one early; tests wait on end 0 and use end 1 as the peer. For the cancellation test,
 * currentThread() and awaitSleeping() work together: the waiter publishes its id, and the cancel
 * is sent once that thread is seen asleep.
 */
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/fd_wait.hpp"

namespace qh {
namespace {

using namespace std::chrono_literals;

// A connected pair of local stream sockets, closed at the end of the test.
struct SocketPair {
    // -1 marks an end that is not open; closeEnd() relies on it to skip such an end.
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~SocketPair() {
        closeEnd(0);
        closeEnd(1);
    }
    // A copy would close the same two descriptors a second time.
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    void closeEnd(int i) {
        if (ends[i] >= 0) ::close(ends[i]);
        // Forgetting the number lets the destructor run after an early closeEnd(); the system may
        // have given the same number to another descriptor by then.
        ends[i] = -1;
    }
    // Leaves end 0 unwritable by shrinking its send buffer and stuffing it. Without this, free
    // buffer space would make the socket writable and the hang-up test would prove nothing.
    void fillSendBuffer() const {
        const int size = 4096;
        EXPECT_EQ(::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
        const std::string chunk(4096, 'x');
        // MSG_DONTWAIT makes send fail on a full buffer instead of blocking, and that failure ends
        // the loop.
        while (::send(ends[0], chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
        }
    }
};

// The calling thread's id, for awaitSleeping.
pid_t currentThread() {
#if defined(__linux__)
    // The kernel's thread id, which names the directory under /proc/self/task; a pthread_t would
    // not.
    return ::gettid();
#else
    return 0;
#endif
}

// Returns once thread `tid` of this process sleeps in the kernel, which a
// waiting thread does only inside its poll. Without Linux's /proc (macOS) it
// gives the thread a moment instead.
void awaitSleeping(pid_t tid) {
#if defined(__linux__)
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (;;) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // The thread name stands in parentheses and may itself contain blanks or ')', so the
        // search runs from the end. In "12 (a) b) S 1" the last ')' is at index 8 and the state
        // letter at 10. An empty line finds no ')' and is read again.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return;
        std::this_thread::yield();
    }
#else
    (void)tid;
    std::this_thread::sleep_for(100ms);
#endif
}

// Far enough that reaching it means the wait missed its wake-up.
Clock::time_point farLimit() {
    return Clock::now() + 60s;
}

TEST(FdWait, ReadyDescriptorsAnswerAtOnce) {
    SocketPair pair;
    const CancelToken token;
    // A new socket has free send space, so it is writable at once; it becomes readable only after
    // the peer's byte below.
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::writable, farLimit(), token), WaitResult::ready);
    ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, farLimit(), token), WaitResult::ready);
}

TEST(FdWait, PeerHangUpCountsAsReady) {
    SocketPair reading;
    reading.closeEnd(1);
    EXPECT_EQ(waitForFd(reading.ends[0], FdReady::readable, farLimit(), CancelToken()), WaitResult::ready);

    SocketPair writing;
    writing.fillSendBuffer();
    writing.closeEnd(1);
    EXPECT_EQ(waitForFd(writing.ends[0], FdReady::writable, farLimit(), CancelToken()), WaitResult::ready);
}

TEST(FdWait, LimitDeadlineAndTheirTie) {
    SocketPair pair;
    const CancelToken root;
    // The root has no deadline, so only the caller's limit can end this wait.
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, Clock::now() + 20ms, root), WaitResult::limit);

    const CancelToken shortLived = root.withTimeout(20ms);
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, farLimit(), shortLived), WaitResult::deadline);
    // An inherited deadline counts as the token's own.
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, farLimit(), shortLived.child()),
              WaitResult::deadline);

    const CancelToken tied = root.withTimeout(20ms);
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, *tied.deadline(), tied), WaitResult::deadline);

    // A limit already past answers without waiting.
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, Clock::now() - 1s, root), WaitResult::limit);
}

TEST(FdWait, EndedTokenAnswersBeforeLookingAtTheDescriptor) {
    SocketPair pair;
    ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
    const CancelToken cancelled;
    cancelled.cancel();
    // The unread byte makes the descriptor readable, so ready would come back if the descriptor
    // were checked before the token.
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, farLimit(), cancelled), WaitResult::cancelled);
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, farLimit(), cancelled.child()),
              WaitResult::cancelled);

    const CancelToken expired = CancelToken().withTimeout(-1s);
    EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, farLimit(), expired), WaitResult::deadline);
}

TEST(FdWait, CancellationFromAnotherThreadWakesTheWait) {
    SocketPair pair;
    const CancelToken root;
    const CancelToken token = root.child();
    std::promise<pid_t> started;
    auto waiting = std::async(std::launch::async, [&] {
        // Set before the wait starts, since the other thread needs the id to watch this one fall
        // asleep.
        started.set_value(currentThread());
        return waitForFd(pair.ends[0], FdReady::readable, farLimit(), token);
    });
    awaitSleeping(started.get_future().get());
    root.cancel();
    EXPECT_EQ(waiting.get(), WaitResult::cancelled);
    // The descriptor is left open and usable.
    EXPECT_EQ(::write(pair.ends[1], "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(pair.ends[0], &c, 1), 1);
}

// A real handler is needed: an ignored signal would not interrupt poll, and the default action of
// SIGUSR1 would end the process.
void ignoreSignal(int) {}

TEST(FdWait, InterruptedPollsKeepWaitingForTheRemainingTime) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal; // no SA_RESTART: poll fails with EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    SocketPair pair;
    std::atomic<bool> done = false;
    std::atomic<pthread_t> waiter{};
    std::promise<void> started;
    std::thread t([&] {
        // Stored before the promise is fulfilled, so the signalling loop does not start with an
        // empty thread id.
        waiter = ::pthread_self();
        started.set_value();
        EXPECT_EQ(waitForFd(pair.ends[0], FdReady::readable, Clock::now() + 100ms, CancelToken()),
                  WaitResult::limit);
        done = true;
    });
    started.get_future().wait();
    // Signals keep arriving for the whole wait. If each interruption restarted the full 100 ms,
    // the wait would not finish while they come, and done would stay false. The join follows the
    // loop, so the thread id remains valid for pthread_kill.
    while (!done) {
        ::pthread_kill(waiter, SIGUSR1);
        std::this_thread::yield();
    }
    t.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
} // namespace qh
