// The Linux shell's child process: output in order, one end report, and a
// child that is reaped (no zombie left) and no longer signalled afterwards.
// A child started early hands over what it wrote and its end to the owner
// that adopts it, and is ended when nobody does.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sys/wait.h>
#include <thread>

#include "shell/gtk/early_child.hpp"
#include "shell/gtk/posix_child.hpp"

namespace qh::shell::gtk {
namespace {

using namespace std::chrono_literals;

// What the callbacks of one child report. They may arrive on another thread, so `mu` guards the
// plain fields and the promises let the test wait. The callbacks hold a reference, so this has to
// outlive them.
struct Observed {
    std::mutex mu;
    std::string output;
    std::promise<void> firstLine, ended;
    bool sawLine = false;
    int ends = 0;
};

ChildEvents observe(Observed& seen) {
    return {[&seen](const std::string& chunk) {
                std::lock_guard lock(seen.mu);
                seen.output += chunk;
                // Searches all output so far, since the first newline may come in a later chunk.
                // `sawLine` is needed because setting a promise twice throws.
                if (!seen.sawLine && seen.output.find('\n') != std::string::npos) {
                    seen.sawLine = true;
                    seen.firstLine.set_value();
                }
            },
            [&seen] {
                std::lock_guard lock(seen.mu);
                // A second end is counted but does not set the promise again, so it shows up as a
                // failed count instead of an exception.
                if (++seen.ends == 1) seen.ended.set_value();
            }};
}

// Runs the work at once on the thread that hands it over, so the tests need no main loop.
void runHere(const std::function<void()>& work) {
    work();
}

std::shared_ptr<Child> start(const std::string& script, Observed& seen) {
    return launchChild({"/bin/sh", {"-c", script}}, observe(seen), runHere);
}

// Once a child has been reaped, `waitid` fails with ECHILD. For a zombie or a child still running
// it returns 0, so the answer is false. It also collects a zombie, so a second call would then say
// true.
bool reaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) < 0 && errno == ECHILD;
}

TEST(PosixChild, TerminatedChildIsReapedBeforeItsEndIsReported) {
    Observed seen;
    // `exec` keeps the shell's pid, so the number printed is that of the sleeping process. It
    // sleeps longer than the waits below, so an end seen within them comes from `terminate`.
    auto child = start("echo $$; exec sleep 30", seen);
    ASSERT_TRUE(child);
    ASSERT_EQ(seen.firstLine.get_future().wait_for(10s), std::future_status::ready);
    pid_t pid = std::stoi(seen.output);
    EXPECT_TRUE(child->running());
    child->terminate();
    ASSERT_EQ(seen.ended.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(child->running());
    EXPECT_TRUE(reaped(pid)) << "the ended child was left as a zombie";
    child->terminate(); // the pid is free now: nothing is sent
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.ends, 1);
}

TEST(PosixChild, OutputArrivesInOrderBeforeTheEnd) {
    Observed seen;
    // The output is 60 + 630 + 7200 + 9000 = 16890 bytes. Chunks may split it anywhere, so the
    // joined text is compared.
    auto child = start("i=0; while [ $i -lt 2000 ]; do echo line$i; i=$((i+1)); done", seen);
    ASSERT_TRUE(child);
    ASSERT_EQ(seen.ended.get_future().wait_for(20s), std::future_status::ready);
    std::string expected;
    for (int i = 0; i < 2000; ++i)
        expected += "line" + std::to_string(i) + "\n";
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.output, expected);
    EXPECT_FALSE(child->running());
}

TEST(EarlyChild, AdoptedChildHandsOverItsOutputAndEndInOrder) {
    // Written and ended before the owner adopts it, or still running then.
    for (bool endsFirst : {true, false}) {
        SCOPED_TRACE(endsFirst ? "ended before adoption" : "running at adoption");
        const LaunchSpec spec{"/bin/sh",
                              {"-c", endsFirst ? "echo one; echo two" : "echo one; sleep 0.3; echo two"}};
        EarlyChild early(spec, runHere);
        // Gives the child time to write both lines and exit, so that adoption has to replay them.
        if (endsFirst) std::this_thread::sleep_for(300ms);
        Observed seen;
        ChildEvents events = observe(seen);
        auto child = early.adopt(spec, events);
        ASSERT_TRUE(child);
        ASSERT_EQ(seen.ended.get_future().wait_for(10s), std::future_status::ready);
        std::lock_guard lock(seen.mu);
        EXPECT_EQ(seen.output, "one\ntwo\n");
        EXPECT_EQ(seen.ends, 1);
        EXPECT_FALSE(child->running());
    }
}

// The pid an early child wrote to `file`, once it is there.
pid_t pidFrom(const std::string& file) {
    // Up to 1000 tries 10 ms apart, about ten seconds; 0 means the pid never appeared.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// Whether the process is gone (ended and reaped) within a few seconds.
bool goneSoon(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        // Signal 0 only tests whether the pid exists. A zombie still does, so ESRCH needs the
        // child to be reaped too.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(EarlyChild, ChildThatIsNotAdoptedIsTerminated) {
    const std::string file = ::testing::TempDir() + "early-child-pid";
    // Written under another name and then moved into place, so `pidFrom` cannot read a
    // half-written number.
    const std::string script =
        "echo $$ > " + file + ".tmp && mv " + file + ".tmp " + file + "; exec sleep 30";
    const LaunchSpec spec{"/bin/sh", {"-c", script}};
    for (bool otherSpec : {true, false}) {
        SCOPED_TRACE(otherSpec ? "adopted with another spec" : "discarded");
        // Otherwise the second pass could read the pid left by the first.
        std::remove(file.c_str());
        EarlyChild early(spec, runHere);
        pid_t pid = pidFrom(file);
        ASSERT_GT(pid, 0);
        Observed seen;
        ChildEvents events = observe(seen);
        if (otherSpec) {
            LaunchSpec changed = spec;
            // To the shell this is a mere comment, but the spec now differs, and that alone must
            // refuse the adoption.
            changed.arguments.back() += " # changed";
            EXPECT_FALSE(early.adopt(changed, events));
            EXPECT_TRUE(events.output && events.ended)
                << "the caller keeps its events for a launch of its own";
        } else {
            early.discard();
            EXPECT_FALSE(early.adopt(spec, events));
        }
        // Checked while `early` is still in scope, so the refusal or the discard must have ended
        // the child, not the destructor.
        EXPECT_TRUE(goneSoon(pid)) << "the early child still runs";
    }
    std::remove(file.c_str());
}

} // namespace
} // namespace qh::shell::gtk
