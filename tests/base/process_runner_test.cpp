/*
 * Runs small shell scripts through `runProcess` and checks how each run ends: with an exit status,
 * by a signal, not started, over the output limit, timed out or cancelled. The scripts are written
 * into a temporary folder, and `run` applies a fixed output limit and, unless a test gives its
 * own, a time limit of ten seconds. Some tests also check that a background process started by the
 * child ends with it.
 */
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/process_runner.hpp"
#include "tests/support/stand_in.hpp"

namespace qh {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::writeScript;

constexpr std::size_t kLimit = 1000;

ProcessResult run(const std::filesystem::path& program, std::vector<std::string> args = {},
                  Clock::duration timeLimit = 10s, const CancelToken& token = CancelToken()) {
    return runProcess({program.string(), std::move(args), kLimit, timeLimit}, token);
}

// Whether process `pid` (not a child of this one) has ended, waiting at most
// ten seconds for it.
bool endsSoon(pid_t pid) {
    // A grandchild cannot be collected with waitpid, so its pidfd is polled instead; it becomes
    // readable when the process ends.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means the process is already gone and counts as ended. Another failure, such as a
    // kernel without this call, counts as not ended.
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, 10'000) == 1;
    ::close(fd);
    return ended;
}

TEST(ProcessRunner, ReportsExitStatusAndOutput) {
    TempDir dir;
    struct Case {
        const char* body;
        ProcessEnd end;
        int status;
        std::string output;
    } cases[] = {
        {"printf hello; exit 3", ProcessEnd::exited, 3, "hello"},
        {"printf '{}'", ProcessEnd::exited, 0, "{}"},
        // Standard input is empty; standard error is not collected.
        {"cat; echo noise >&2; printf done", ProcessEnd::exited, 0, "done"},
        {"printf partial; kill -TERM $$", ProcessEnd::signalled, SIGTERM, "partial"},
        // Exactly the limit is kept whole.
        {"head -c 1000 /dev/zero | tr '\\0' x", ProcessEnd::exited, 0, std::string(kLimit, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto result = run(writeScript(dir, "child", c.body));
        EXPECT_EQ(result.end, c.end);
        // The meaning of `status` depends on `end`: the exit code for `exited`, the signal number
        // for `signalled`, and an errno value for `notStarted`.
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST(ProcessRunner, PassesArgumentsExactlyWithoutAShell) {
    TempDir dir;
    const auto child = writeScript(dir, "child", R"(for a in "$@"; do printf '[%s]' "$a"; done)");
    const auto result = run(child, {"-l", "JavaScript", "a b", "$(touch x); rm -rf ~", ""});
    EXPECT_EQ(result.end, ProcessEnd::exited);
    EXPECT_EQ(result.output, "[-l][JavaScript][a b][$(touch x); rm -rf ~][]");
}

TEST(ProcessRunner, ReportsAProgramThatCannotStart) {
    TempDir dir;
    testing::writeFile(dir / "plain", "not a program");
    const auto missing = run(dir / "missing");
    EXPECT_EQ(missing.end, ProcessEnd::notStarted);
    EXPECT_EQ(missing.status, ENOENT);
    EXPECT_EQ(run(dir / "plain").end, ProcessEnd::notStarted);
}

TEST(ProcessRunner, StopsReadingOneByteOverTheLimit) {
    TempDir dir;
    for (const char* body :
         {"head -c 1001 /dev/zero", "exec cat /dev/zero", "while :; do echo flood; done"}) {
        SCOPED_TRACE(body);
        const auto result = run(writeScript(dir, "child", body));
        EXPECT_EQ(result.end, ProcessEnd::outputOver);
        // The one extra byte tells too much output from output of exactly 1000 bytes, which is
        // still a normal exit.
        EXPECT_EQ(result.output.size(), kLimit + 1);
    }
}

TEST(ProcessRunner, KillsChildrenThatOutliveTheLimit) {
    TempDir dir;
    // Each body defeats a simpler way of stopping. One ignores SIGTERM, one closes its output so
    // that end of file says nothing about the child, and one exits while its pipe stays open.
    const char* bodies[] = {
        "exec sleep 1000", "trap '' TERM; while :; do sleep 1; done",
        "exec >&-; sleep 1000", // closes its output but keeps running
        "sleep 1000 & exit 0",  // a grandchild holds the pipe open
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(run(writeScript(dir, "child", body), {}, 200ms).end, ProcessEnd::timedOut);
        // The token's deadline bounds the run in the same way.
        EXPECT_EQ(run(writeScript(dir, "child", body), {}, 1h, CancelToken().withTimeout(200ms)).end,
                  ProcessEnd::timedOut);
    }
}

TEST(ProcessRunner, KillsTheWholeProcessGroup) {
    TempDir dir;
    // `$!` is the pid of the background sleep, so the output names the grandchild. The shell exits
    // at once; the run times out because sleep still holds the pipe.
    const auto result = run(writeScript(dir, "child", "sleep 1000 & echo $!"), {}, 200ms);
    EXPECT_EQ(result.end, ProcessEnd::timedOut);
    const pid_t grandchild = std::stoi(result.output);
    EXPECT_TRUE(endsSoon(grandchild));

    // Also after a clean exit: what is left of the group does not linger.
    const auto clean = run(writeScript(dir, "child", "sleep 1000 >/dev/null & echo $!"));
    // Here sleep writes to /dev/null, so the pipe closes with the shell and the run ends normally.
    EXPECT_EQ(clean.end, ProcessEnd::exited);
    EXPECT_TRUE(endsSoon(std::stoi(clean.output)));
}

TEST(ProcessRunner, CancellationKillsTheChild) {
    TempDir dir;
    const auto fifo = dir / "started";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto child = writeScript(dir, "child", R"(echo started > "$1"; exec sleep 1000)");
    CancelToken token;
    // Opening a fifo waits for the other side, and getline returns once the child has written its
    // line. The cancel therefore comes after the child has really started, not before.
    std::thread canceller([&] {
        std::ifstream started(fifo);
        std::string line;
        std::getline(started, line);
        token.cancel();
    });
    const auto result = run(child, {fifo.string()}, 1h, token);
    canceller.join();
    EXPECT_EQ(result.end, ProcessEnd::cancelled);

    // A token that has already ended starts nothing.
    EXPECT_EQ(run(child, {fifo.string()}, 1h, token).end, ProcessEnd::cancelled);
}

} // namespace
} // namespace qh
