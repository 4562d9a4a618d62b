#include "core/base/process_runner.hpp"

#include "core/base/fd_wait.hpp"
#include "core/base/posix_calls.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>

extern char** environ;

namespace qh {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadChunk = 64 * 1024;
// Once its output has closed, the child's exit is checked at growing
// intervals up to this one.
constexpr auto kMaxExitCheck = 20ms;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Both ends close-on-exec, so that no other child started meanwhile inherits
// them; the child gets the write end as its standard output only.
int makePipe(int ends[2]) {
    return posix::openPipe(ends, false);
}

// The standard streams of the child, its own process group, and the signal
// state of a fresh program (the core may ignore or block signals).
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int error = 0;

    explicit SpawnSetup(int outputFd) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
        for (int rc : {posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0),
                       posix_spawn_file_actions_adddup2(&actions, outputFd, 1),
                       posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0),
                       posix_spawnattr_setpgroup(&attr, 0), posix_spawnattr_setsigmask(&attr, &none),
                       posix_spawnattr_setsigdefault(&attr, &all), posix_spawnattr_setflags(&attr, flags)})
            if (error == 0) error = rc;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Why the run must end now, if it must.
std::optional<WaitResult> endReason(const CancelToken& token, Clock::time_point limit) {
    if (token.cancelled()) return WaitResult::cancelled;
    if (token.deadlinePassed()) return WaitResult::deadline;
    if (Clock::now() >= limit) return WaitResult::limit;
    return std::nullopt;
}

ProcessEnd endOf(WaitResult why) {
    return why == WaitResult::cancelled ? ProcessEnd::cancelled : ProcessEnd::timedOut;
}

// Sleeps until `until` or until the token ends.
void pauseUntil(Clock::time_point until, const CancelToken& token) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    // Why the pause ended does not matter: the caller checks the child and the token.
    static_cast<void>(token.waitUntil(lock, cv, until, [] { return false; }));
}

// Whether the child has ended, leaving it to be reaped (its process group id
// stays taken until then, so killing the group cannot hit a stranger).
bool hasExited(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno != EINTR) return true; // nothing left to wait for
    }
}

// Waits for the child's exit after its output closed. Nothing when it exited.
std::optional<ProcessEnd> waitForExit(pid_t pid, Clock::time_point limit, const CancelToken& token) {
    Clock::duration interval = 1ms;
    while (!hasExited(pid)) {
        if (auto why = endReason(token, limit)) return endOf(*why);
        pauseUntil(std::min(token.boundedBy(limit), Clock::now() + interval), token);
        interval = std::min<Clock::duration>(interval * 2, kMaxExitCheck);
    }
    return std::nullopt;
}

// Kills whatever is left of the child's process group (the child too, should
// it have left the group), then reaps the child. Nothing when its status was
// lost (SIGCHLD ignored by the process).
std::optional<int> killAndReap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return std::nullopt;
    }
}

// Reads standard output until it closes, the output limit is passed, or the
// run must stop. Returns why the runner stopped it, or nothing at the end of
// the output.
std::optional<ProcessEnd> readOutput(int fd, std::size_t outputLimit, Clock::time_point limit,
                                     const CancelToken& token, std::string& out) {
    const std::size_t cap = outputLimit + 1;
    for (;;) {
        if (const WaitResult why = waitForFd(fd, FdReady::readable, limit, token); why != WaitResult::ready)
            return endOf(why);
        const std::size_t old = out.size();
        out.resize(old + std::min(kReadChunk, cap - old));
        const ssize_t n = ::read(fd, out.data() + old, out.size() - old);
        out.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n == 0) return std::nullopt;
        if (n < 0 && errno != EINTR && errno != EAGAIN) return std::nullopt;
        if (out.size() >= cap) return ProcessEnd::outputOver;
    }
}

} // namespace

ProcessResult runProcess(const ProcessSpec& spec, const CancelToken& token) {
    ProcessResult result;
    const auto limit = Clock::now() + spec.timeLimit;
    if (auto why = endReason(token, limit)) {
        result.end = endOf(*why);
        return result;
    }

    int ends[2];
    if (makePipe(ends) != 0) {
        result.status = errno;
        return result;
    }
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    pid_t pid = 0;
    {
        SpawnSetup setup(writeEnd.get());
        std::vector<char*> argv;
        argv.reserve(spec.args.size() + 2);
        argv.push_back(const_cast<char*>(spec.program.c_str()));
        for (const auto& arg : spec.args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int rc = setup.error != 0 ? setup.error
                                        : ::posix_spawn(&pid, spec.program.c_str(), &setup.actions,
                                                        &setup.attr, argv.data(), environ);
        if (rc != 0) {
            result.status = rc;
            return result;
        }
    }
    writeEnd.reset(); // so that the output ends when the child's copies close

    std::optional<ProcessEnd> stopped =
        readOutput(readEnd.get(), spec.outputLimit, limit, token, result.output);
    readEnd.reset();
    if (!stopped) stopped = waitForExit(pid, limit, token);
    const std::optional<int> status = killAndReap(pid);

    if (stopped) {
        result.end = *stopped;
    } else if (status && WIFEXITED(*status)) {
        result.end = ProcessEnd::exited;
        result.status = WEXITSTATUS(*status);
    } else {
        result.end = ProcessEnd::signalled;
        result.status = status && WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
    }
    return result;
}

} // namespace qh
