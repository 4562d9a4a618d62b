// The Linux shell's child process: output in order, one end report, and a
// child that is reaped (no zombie left) and no longer signalled afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <sys/wait.h>

#include "shell/gtk/posix_child.hpp"

namespace qh::shell::gtk {
namespace {

using namespace std::chrono_literals;

struct Observed {
    std::mutex mu;
    std::string output;
    std::promise<void> firstLine, ended;
    bool sawLine = false;
    int ends = 0;
};

std::shared_ptr<Child> start(const std::string& script, Observed& seen) {
    ChildEvents events{[&seen](const std::string& chunk) {
                           std::lock_guard lock(seen.mu);
                           seen.output += chunk;
                           if (!seen.sawLine && seen.output.find('\n') != std::string::npos) {
                               seen.sawLine = true;
                               seen.firstLine.set_value();
                           }
                       },
                       [&seen] {
                           std::lock_guard lock(seen.mu);
                           if (++seen.ends == 1) seen.ended.set_value();
                       }};
    return launchChild({"/bin/sh", {"-c", script}}, std::move(events),
                       [](const std::function<void()>& work) { work(); });
}

bool reaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) < 0 && errno == ECHILD;
}

TEST(PosixChild, TerminatedChildIsReapedBeforeItsEndIsReported) {
    Observed seen;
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

} // namespace
} // namespace qh::shell::gtk
