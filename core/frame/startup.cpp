#include "core/frame/startup.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/analysis/analyzer.hpp"
#include "core/base/codes.hpp"
#include "core/base/core_dumps.hpp"
#include "core/base/files.hpp"
#include "core/base/json_writer.hpp"
#include "core/base/output.hpp"
#include "core/base/posix_calls.hpp"
#include "core/engine/engine.hpp"
#include "core/frame/internal/dispatch.hpp"
#include "core/frame/internal/options.hpp"
#include "core/frame/internal/serve.hpp"
#include "core/mailnet/inbox.hpp"
#include "core/mailnet/patterns.hpp"
#include "core/store/store.hpp"
#include "core/vault/vault.hpp"

#if QH_LINUX_CALLS && defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qh {

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitDefect = 70; // EX_SOFTWARE

bool isRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The instance lock. It is never released by hand: the process ends with
// _Exit while request tasks may still be inside a store change, and only the
// end of the process closes the descriptor and so frees the lock.
class SessionLock {
  public:
    enum class Outcome { Held, Busy, Failed };
    Outcome acquire(const std::filesystem::path& dir) {
        // A link, a pipe or a device in its place is refused: the open neither
        // follows a link nor waits for a pipe's other end.
        fd_ =
            ::open((dir / ".session").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0 || !isRegularFile(fd_)) return Outcome::Failed;
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Outcome::Held;
        return errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
    }
    SessionLock() = default;
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

  private:
    int fd_ = -1;
};

// Keep freed memory in one heap instead of handing it back to the system after
// every request: each request runs on a new thread, and on a fresh arena every
// megabyte-sized reply would pay for its pages again. Memory stays bounded by
// the store's own limits.
void tuneAllocator() {
#if QH_LINUX_CALLS && defined(__GLIBC__)
    constexpr int kKeepBytes = 32 << 20;
    (void)::mallopt(M_ARENA_MAX, 1);
    (void)::mallopt(M_MMAP_THRESHOLD, kKeepBytes);
    (void)::mallopt(M_TRIM_THRESHOLD, kKeepBytes);
#endif
}

// A `state` reply can be a megabyte; a wider pipe lets it leave in one write
// instead of many hand-overs between core and shell. Best effort.
void widenPipe(int fd) {
#if QH_LINUX_CALLS && defined(F_SETPIPE_SZ)
    constexpr int kPipeBytes = 1 << 20;
    (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
#else
    (void)fd;
#endif
}

void sendFatal(Output& out, std::string_view code) {
    out.event("fatal", jsonString(code));
}

} // namespace

[[noreturn]] void runCore(const std::string& program, const std::vector<std::string>& args) {
    const OptionParse parsed = parseOptions(args);
    if (parsed.outcome == OptionParse::Outcome::Help) {
        std::cerr << usageText(program) << std::flush;
        std::_Exit(0);
    }
    if (parsed.outcome == OptionParse::Outcome::Malformed) {
        std::cerr << parsed.message << '\n' << usageText(program) << std::flush;
        std::_Exit(kExitUsage);
    }
    if (!launchedByShell(parsed.options)) {
        std::cerr << kLauncherMessage << '\n' << std::flush;
        std::_Exit(kExitUsage);
    }
    (void)disableCoreDumps();
    tuneAllocator();
    // The analysis vocabulary and the mail clients' patterns are compiled on a
    // second thread while the state file loads; both are complete before the
    // first request is read.
    auto compiling = std::async(std::launch::async,
                                [] { return std::pair(compileRuleTables(), compileMailnetPatterns()); });
    // A closed standard output must end the process, even if the launcher
    // left SIGPIPE ignored.
    std::signal(SIGPIPE, SIG_DFL);
    // The process runner reaps its own children; an ignored SIGCHLD inherited
    // from the launcher would let the system reap them first.
    std::signal(SIGCHLD, SIG_DFL);

    widenPipe(STDOUT_FILENO);
    Output out(STDOUT_FILENO);
    const std::filesystem::path statePath = parsed.options.state;
    const std::filesystem::path dir = statePath.parent_path();
    if (!createPrivateDirectories(dir)) {
        sendFatal(out, codes::kStorage);
        std::_Exit(0);
    }
    SessionLock lock;
    switch (lock.acquire(dir)) {
    case SessionLock::Outcome::Held:
        break;
    case SessionLock::Outcome::Busy:
        sendFatal(out, codes::kInstance);
        std::_Exit(0);
    case SessionLock::Outcome::Failed:
        sendFatal(out, codes::kStorage);
        std::_Exit(0);
    }
    // Holding the lock, no other core can be writing a temporary file here.
    removeStaleTemporaries(statePath);
    auto store = Store::open(statePath);
    if (!store) {
        sendFatal(out, codes::kStorage);
        std::_Exit(0);
    }

    auto [rules, mailPatterns] = compiling.get();
    if (!rules || !mailPatterns) {
        // A pattern that does not compile is a defect of the build.
        const Error& failed = !rules ? rules.error() : mailPatterns.error();
        std::cerr << "QuellhafenCore: " << failed.describe() << '\n' << std::flush;
        std::_Exit(kExitDefect);
    }

    NativeVault vault(out);
    MailAccess mail;
    mail.patterns = std::move(*mailPatterns);
    mail.gmx = std::make_shared<const GMX>(gmxProvider(mail.patterns));
    mail.imapClient = [patterns = mail.patterns](const MailEndpoint& server) -> std::unique_ptr<DirectMail> {
        return std::make_unique<GMX>(directIMAP(patterns, server.name, server.addr));
    };
    mail.apple = std::make_shared<const AppleMail>(parsed.options.apple);
    Engine engine(
        **store, vault, systemNow,
        [&out](std::string_view event, std::string_view data) { out.event(event, data); }, std::move(*rules),
        std::move(mail));

    BridgeHandlers handlers;
    // The synchronisation loop and the expiry ticker run until the shell's
    // request stream ends; the process then ends without joining them.
    handlers.start = [&engine](const CancelToken& serving) {
        std::thread([&engine, serving] { engine.poll(serving); }).detach();
        std::thread([&engine, serving] { engine.expire(serving); }).detach();
    };
    handlers.deliver = [&vault](std::uint64_t id, VaultResult result) {
        vault.deliver(id, std::move(result));
    };
    handlers.handle = [&engine](const CancelToken& token, std::string_view action,
                                const std::optional<json::Value>& requestArgs) {
        return handleRequest(token, engine, action, requestArgs);
    };
    serve(STDIN_FILENO, out, handlers);
    std::cerr.flush();
    std::_Exit(0);
}

} // namespace qh
