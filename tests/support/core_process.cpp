/*
 * Drives one child process over three pipes, so that a test can write lines to its standard input
 * and read what it prints. Output passes from the pipe into buffer_, which readLine cuts at line
 * feeds; readJson and readReply parse those lines, and request joins a send to the wait for its
 * reply. A descriptor of -1 means closed or moved away, and a negative status_ means that wait has
 * not yet reaped the child. The rest gives tests a temporary directory and whole-file reads and
 * writes.
 */
#include "tests/support/core_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/posix_calls.hpp"

#ifndef QH_CORE_BINARY
#error "QH_CORE_BINARY must name the built core"
#endif

namespace qh::testing {

namespace {
// Resets the caller's variable to -1, so a second call does nothing; the system may already have
// given the old number to another file.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
} // namespace

CoreProcess::CoreProcess(const std::vector<std::string>& args) {
    // A core that has ended must not take the test down with it; the core
    // itself restores the default disposition.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (posix::openPipe(in, false) != 0 || posix::openPipe(out, false) != 0 ||
        posix::openPipe(err, false) != 0)
        throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // argv only points into program and copy, so both must live until execv. That call returns
        // only on failure, and _exit then ends the child without running the parent's exit
        // handlers.
        std::vector<char*> argv;
        std::string program = QH_CORE_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        // By reference, since pointers into a per-pass copy would dangle.
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's copies of the child's ends are closed above: while it held a writing end
    // itself, reads from out_ and err_ would never see the end.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

CoreProcess CoreProcess::withState(const std::filesystem::path& stateFile) {
    return CoreProcess({"--state", stateFile.string(), "--apple", "/nonexistent/apple-mail.js"});
}

CoreProcess::CoreProcess(CoreProcess&& o) noexcept
    : skipped(std::move(o.skipped)), pid_(o.pid_), in_(o.in_), out_(o.out_), err_(o.err_),
      buffer_(std::move(o.buffer_)), status_(o.status_) {
    // The source's destructor must neither kill the child nor close descriptors that now belong to
    // the new object.
    o.pid_ = -1;
    o.in_ = o.out_ = o.err_ = -1;
}

CoreProcess::~CoreProcess() {
    closeFd(in_);
    // Once wait has reaped the child its pid may belong to another process, so only an unreaped
    // one is killed.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeFd(out_);
    closeFd(err_);
}

// A pipe may accept only part of the bytes, so done advances by what each write took. As SIGPIPE
// is ignored, a vanished reader shows as an error here and the rest is dropped.
void CoreProcess::sendRaw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return; // the core is gone
        }
        done += static_cast<std::size_t>(n);
    }
}

void CoreProcess::send(const std::string& line) {
    sendRaw(line + "\n");
}

void CoreProcess::closeInput() {
    closeFd(in_);
}

void CoreProcess::closeOutput() {
    closeFd(out_);
}

std::optional<std::string> CoreProcess::readLine(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Bytes already searched for a line feed: a reply of megabytes arrives in
    // many reads, and searching it from the start after each would cost more
    // than the core's own work.
    std::size_t searched = 0;
    for (;;) {
        // Buffered lines come before any check of time or descriptor, so they are returned even
        // with a zero timeout or after closeOutput. From "a\nbc" the caller gets "a" and "bc"
        // stays; an unfinished last line is never returned.
        if (const auto lf = buffer_.find('\n', searched); lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            return line;
        }
        searched = buffer_.size();
        if (out_ < 0) return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            closeFd(out_);
            continue;
        }
        buffer_.append(buf, static_cast<std::size_t>(n));
    }
}

nlohmann::json CoreProcess::readJson(std::chrono::milliseconds timeout) {
    auto line = readLine(timeout);
    if (!line) {
        ADD_FAILURE() << "no line from the core";
        return nullptr;
    }
    return nlohmann::json::parse(*line);
}

nlohmann::json CoreProcess::readReply(std::uint64_t id, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // After the deadline a zero timeout still lets readLine hand over lines that are already
        // buffered.
        auto line = readLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) {
            ADD_FAILURE() << "no reply for id " << id;
            return nullptr;
        }
        auto j = nlohmann::json::parse(*line);
        // contains goes first because operator[] on a non-const object would insert the missing
        // key.
        if (j.contains("id") && j["id"] == id) return j;
        skipped.push_back(*line);
    }
}

nlohmann::json CoreProcess::request(std::uint64_t id, const std::string& action,
                                    const std::optional<nlohmann::json>& args) {
    nlohmann::json r{{"id", id}, {"action", action}};
    if (args) r["args"] = *args;
    // dump without indentation escapes line feeds inside strings, so a request stays on one line.
    send(r.dump());
    return readReply(id);
}

int CoreProcess::wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    const auto until = std::chrono::steady_clock::now() + timeout;
    int st = 0;
    while (::waitpid(pid_, &st, WNOHANG) == 0) {
        // Past the limit the child is killed and reaped, so the result is normally 137, beside the
        // recorded failure.
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &st, 0);
            ADD_FAILURE() << "core did not exit in time";
            break;
        }
        ::usleep(2000);
    }
    // Exit code 3 gives 3, death by signal 9 gives 128 + 9 = 137. Neither is negative, which marks
    // the child as reaped.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

std::string CoreProcess::standardError() {
    std::string text;
    if (err_ < 0) return text;
    char buf[4096];
    for (;;) {
        pollfd p{err_, POLLIN, 0};
        // Stops at the end of the stream or after 2 s of silence, so a child that is still running
        // costs that wait.
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "qh-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable string.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // remove_all needs owner rights on the directory to empty it. The error_code forms keep a
    // failure from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace qh::testing
