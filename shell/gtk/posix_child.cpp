#include "shell/gtk/posix_child.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <semaphore>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qh::shell::gtk {

namespace {

// The output pipe holds this much and the reader takes up to this much at
// once, so that a state reply of a few megabytes crosses to the main thread
// in a few hand-overs instead of one per 64 KiB.
constexpr std::size_t kChunkBytes = 1024 * 1024;

class PosixChild final : public Child {
  public:
    PosixChild(pid_t pid, int input) : pid_(pid), input_(input) {}
    ~PosixChild() override { ::close(input_); }

    bool running() const override { return !reaped_.load(); }

    void terminate() override {
        std::lock_guard lock(mu_);
        if (!reaped_) ::kill(pid_, SIGTERM);
    }

    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t n = ::write(input_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Waits for the end without reaping, so the pid stays taken while
    // terminate() may still signal it; only then marks the child reaped and
    // frees the pid.
    void reap() {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mu_);
        reaped_ = true;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

  private:
    const pid_t pid_;
    const int input_;
    std::mutex mu_; // kill() only while the pid is still the child's
    std::atomic<bool> reaped_ = false;
};

void readOutput(const std::shared_ptr<PosixChild>& child, int output, const ChildEvents& events,
                const std::function<void(std::function<void()>)>& toMain) {
    auto taken = std::make_shared<std::binary_semaphore>(0);
    std::vector<char> chunk(kChunkBytes);
    for (;;) {
        ssize_t n = ::read(output, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        events.output(std::string(chunk.data(), static_cast<std::size_t>(n)));
        toMain([taken] { taken->release(); });
        taken->acquire();
    }
    ::close(output);
    child->reap();
    events.ended();
}

} // namespace

std::shared_ptr<Child> launchChild(const LaunchSpec& spec, ChildEvents events,
                                   std::function<void(std::function<void()>)> toMain) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    // A larger pipe is a wish: where the system refuses, the default stays.
    (void)::fcntl(out[0], F_SETPIPE_SZ, static_cast<int>(kChunkBytes));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The shell ignores SIGPIPE; the core gets the default action back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.executable.c_str()));
    for (const auto& a : spec.arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, spec.executable.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return nullptr;
    }
    auto child = std::make_shared<PosixChild>(pid, in[1]);
    std::thread(readOutput, child, out[0], std::move(events), std::move(toMain)).detach();
    return child;
}

} // namespace qh::shell::gtk
