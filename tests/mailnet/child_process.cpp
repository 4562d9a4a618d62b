/*
 * Runs a helper program for the tests and talks to it through two pipes, one for its output and
 * one for its errors. The constructor starts it, readLine() takes lines from its output within a
 * time limit, and wait() or stop() ends the relationship. The exit status is stored in status_ as
 * soon as the child has been reaped, and all methods look there first, because a process can be
 * reaped only once.
 */
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/posix_calls.hpp"

extern char** environ;

namespace qh::testing {

std::filesystem::path scriptDir() {
    return std::filesystem::path(QH_SOURCE_DIR) / "tests/mailnet/scripts";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    int out[2], err[2];
    if (posix::openPipe(out, false) != 0 || posix::openPipe(err, false) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child gets an empty standard input, so it can't wait for or take input meant for the
    // test run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e)
        envText.emplace_back(*e);
    for (const auto& e : extraEnv)
        envText.push_back(e);
    std::vector<char*> env;
    env.reserve(envText.size() + 1);
    // The pointers are taken only now, when envText is complete. Adding another string could move
    // the earlier ones and leave pointers to freed memory.
    for (auto& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);
    // The first argument is used as a path as it stands; posix_spawn does not search PATH.
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    // The parent must close its copies of the write ends below, otherwise reading would never
    // reach the end after the child has exited.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (running()) stop();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // One read may bring several lines or part of one. Whatever follows the first line feed
        // stays in buffer_ for the next call.
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A timeout or an interrupted call goes round again, and the remaining time is then worked
        // out anew.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int st = 0;
    // Asks without blocking. If the child has ended, this call also reaps it, so its status must
    // be kept here.
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        // An end by signal is reported as 128 plus the signal's number, as shells do: SIGTERM, 15,
        // gives 143.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    if (status_ >= 0) return status_;
    // The child's end closes its error pipe: read it to its end, then reap.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Returns -1 when the time is up and leaves the child running, so a later call can wait
        // again.
        if (left.count() <= 0) return -1;
        pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) break;
        errText_.append(buf, static_cast<std::size_t>(n));
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

void ChildProcess::stop() {
    // This check also reaps a child that has already ended, so no signal goes to a process number
    // that may have been given to another process.
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string ChildProcess::standardError() {
    char buf[4096];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    // With the pipe set not to block, the loop takes what is there now and stops. The text is
    // added to what wait() has read, so each call returns everything so far.
    for (;;) {
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) break;
        errText_.append(buf, static_cast<std::size_t>(n));
    }
    return errText_;
}

} // namespace qh::testing
