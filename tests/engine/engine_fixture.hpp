#pragma once
// An Engine over a real store in a temporary folder, with fakes for the world
// it meets: a vault that keeps entries in memory, mail clients that answer
// from a script of the test, a clock and time zone the test sets, and an event sink that
// records what was sent.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/codes.hpp"
#include "core/engine/engine.hpp"
#include "tests/support/core_process.hpp"

namespace qh::testing {

// The keychain in memory. Each operation is logged as "read KEY", "save KEY"
// or "remove KEY"; `failWith` makes every operation fail with that code, and
// `gate` (when set) runs inside each save, so a test can hold a save open.
class FakeVault final : public Vault {
  public:
    Status remove(const CancelToken&, std::string_view key) override {
        std::lock_guard g(mu);
        log.push_back("remove " + std::string(key));
        if (!failWith.empty()) return fail(failWith);
        entries.erase(std::string(key));
        return {};
    }
    Result<std::string> read(const CancelToken&, std::string_view key) override {
        std::lock_guard g(mu);
        log.push_back("read " + std::string(key));
        if (!failWith.empty()) return fail(failWith);
        const auto it = entries.find(std::string(key));
        return it == entries.end() ? std::string() : it->second;
    }
    Status save(const CancelToken&, std::string_view key, std::string_view secret) override {
        std::function<void()> hold;
        {
            std::lock_guard g(mu);
            log.push_back("save " + std::string(key));
            hold = gate;
        }
        if (hold) hold();
        std::lock_guard g(mu);
        if (!failWith.empty()) return fail(failWith);
        entries[std::string(key)] = std::string(secret);
        return {};
    }
    std::vector<std::string> takeLog() {
        std::lock_guard g(mu);
        return std::exchange(log, {});
    }

    std::mutex mu;
    std::map<std::string, std::string> entries;
    std::vector<std::string> log;
    std::string failWith;
    std::function<void()> gate;
};

// A mail server: accepts `password` for every user, logs each call as
// "check USER", "read USER", "send ADDRESS" (with the endpoint for IMAP
// clients), keeps the last code mailed, and reads through `onRead` (an empty
// batch by default).
class FakeMail final : public DirectMail {
  public:
    Status Check(const CancelToken& token, std::string_view user, std::string_view pass) const override {
        record("check " + std::string(user));
        std::function<void()> during;
        {
            std::lock_guard g(mu);
            during = duringCheck;
        }
        if (during) during();
        if (token.ended()) return fail(codes::kTimeout);
        if (!checkFailure.empty()) return fail(checkFailure);
        if (pass != password) return fail(codes::kImapLogin);
        return {};
    }
    Result<InboxBatch> Read(const CancelToken& token, std::string_view user, std::string_view pass,
                            Cursor cursor, Instant) const override {
        record("read " + std::string(user));
        if (pass != password) return fail(codes::kImapLogin);
        std::function<Result<InboxBatch>(const CancelToken&, std::string_view, Cursor)> reader;
        {
            std::lock_guard g(mu);
            reader = onRead;
        }
        if (reader) return reader(token, user, cursor);
        return InboxBatch{};
    }
    Result<std::string> Original(const CancelToken&, std::string_view user, std::string_view pass,
                                 Cursor at) const override {
        record("original " + std::string(user) + " " + std::to_string(at.validity) + ":" +
               std::to_string(at.uid));
        if (pass != password) return fail(codes::kImapLogin);
        std::lock_guard g(mu);
        if (!originalFailure.empty()) return fail(originalFailure);
        return original;
    }
    Status SendCode(const CancelToken&, std::string_view address, std::string_view pass,
                    std::string_view code) const override {
        record("send " + std::string(address));
        if (!sendFailure.empty()) return fail(sendFailure);
        if (pass != password) return fail(codes::kSmtpAuth);
        std::lock_guard g(mu);
        lastCode = std::string(code);
        return {};
    }
    void record(std::string call) const {
        std::lock_guard g(mu);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> takeCalls() {
        std::lock_guard g(mu);
        return std::exchange(calls, {});
    }
    std::string code() {
        std::lock_guard g(mu);
        return lastCode;
    }

    mutable std::mutex mu;
    mutable std::vector<std::string> calls;
    mutable std::string lastCode;
    std::string password = "geheim";
    std::string checkFailure, sendFailure;
    std::string original, originalFailure; // what Original answers
    std::function<void()> duringCheck;
    std::function<Result<InboxBatch>(const CancelToken&, std::string_view user, Cursor cursor)> onRead;
};

// An IMAP client made by the factory: forwards to the shared fake and logs
// the endpoint it was made for as "client HOST ADDR".
class ForwardingMail final : public DirectMail {
  public:
    explicit ForwardingMail(std::shared_ptr<FakeMail> target) : target_(std::move(target)) {}
    Status Check(const CancelToken& t, std::string_view u, std::string_view p) const override {
        return target_->Check(t, u, p);
    }
    Result<InboxBatch> Read(const CancelToken& t, std::string_view u, std::string_view p, Cursor c,
                            Instant n) const override {
        return target_->Read(t, u, p, c, n);
    }
    Result<std::string> Original(const CancelToken& t, std::string_view u, std::string_view p,
                                 Cursor at) const override {
        return target_->Original(t, u, p, at);
    }
    Status SendCode(const CancelToken& t, std::string_view a, std::string_view p,
                    std::string_view c) const override {
        return target_->SendCode(t, a, p, c);
    }

  private:
    std::shared_ptr<FakeMail> target_;
};

// The code of a failed result, "" for success.
template <class T> std::string codeOf(const std::expected<T, Error>& result) {
    return result ? "" : result.error().replyCode();
}

inline Model withAccounts(std::vector<Account> accounts) {
    Model m;
    m.accounts = std::move(accounts);
    return m;
}

// A model that already holds the most accounts: 16 of `provider`, ids "other-N".
inline Model fullOfOtherAccounts(const std::string& provider) {
    Model m;
    for (std::size_t i = 0; i < kMaxAccounts; ++i) {
        Account& a = m.accounts.emplace_back();
        a.id = "other-" + std::to_string(i);
        a.provider = provider;
    }
    return m;
}

// The system's file calls, except that renames fail while `failing` is set:
// every store write then fails without touching the state file.
class SwitchableFileSystem final : public FileSystem {
  public:
    int open(const char* path, int flags, mode_t mode) override { return sys().open(path, flags, mode); }
    ssize_t write(int fd, const void* data, std::size_t size) override { return sys().write(fd, data, size); }
    int fsync(int fd) override { return sys().fsync(fd); }
    int close(int fd) override { return sys().close(fd); }
    int rename(const char* from, const char* to) override {
        if (failing.load()) {
            errno = EIO;
            return -1;
        }
        return sys().rename(from, to);
    }
    int unlink(const char* path) override { return sys().unlink(path); }
    std::atomic<bool> failing{false};

  private:
    static FileSystem& sys() { return systemFileSystem(); }
};

struct EngineFixture {
    // `appleScript` and `appleRunner` set up the Apple Mail bridge (none by default).
    explicit EngineFixture(const Model& initial = Model(), const std::string& appleScript = "",
                           const std::string& appleRunner = "") {
        if (!initial.accounts.empty() || !initial.records.empty())
            writeFile(dir / "state.json", encodeModel(initial) + "\n");
        store = std::move(*Store::open(dir / "state.json", files));
        static const auto rules = compileRuleTables();
        static const auto patterns = compileMailnetPatterns();
        MailAccess mail;
        mail.gmx = gmx;
        mail.patterns = *patterns;
        mail.imapClient = [this](const MailEndpoint& server) -> std::unique_ptr<DirectMail> {
            imap->record("client " + server.name + " " + server.addr);
            return std::make_unique<ForwardingMail>(imap);
        };
        mail.apple = appleRunner.empty() ? std::make_shared<const AppleMail>(appleScript)
                                         : std::make_shared<const AppleMail>(appleScript, appleRunner);
        engine = std::make_unique<Engine>(
            *store, vault, [this] { return Instant::fromUnix(nowSeconds.load()); },
            [this](std::string_view event, std::string_view data) {
                {
                    std::lock_guard g(mu);
                    events.push_back(std::string(event) + " " + std::string(data));
                }
                eventCv.notify_all();
            },
            *rules, std::move(mail), [this](Instant) { return utcOffset.load(); });
    }
    std::vector<std::string> takeEvents() {
        std::lock_guard g(mu);
        return std::exchange(events, {});
    }
    // Waits (bounded) until `count` events equal to `event` have been sent.
    bool waitForEvents(const std::string& event, std::size_t count) {
        std::unique_lock lock(mu);
        return eventCv.wait_for(lock, std::chrono::seconds(20), [&] {
            return static_cast<std::size_t>(std::count(events.begin(), events.end(), event)) >= count;
        });
    }
    const Account* account(std::string_view id) {
        model = store->snapshot();
        for (const auto& a : model->accounts)
            if (a.id == id) return &a;
        return nullptr;
    }
    void advance(std::int64_t seconds) { nowSeconds += seconds; }

    TempDir dir;
    SwitchableFileSystem files;
    std::atomic<std::int64_t> nowSeconds{1741860000}; // 2025-03-13T10:00:00Z
    std::atomic<int> utcOffset{0};                    // local time: seconds east of UTC
    CancelToken token;
    FakeVault vault;
    std::shared_ptr<FakeMail> gmx = std::make_shared<FakeMail>();
    std::shared_ptr<FakeMail> imap = std::make_shared<FakeMail>();
    std::unique_ptr<Store> store;
    std::unique_ptr<Engine> engine;
    std::shared_ptr<const Model> model;
    std::mutex mu;
    std::condition_variable eventCv;
    std::vector<std::string> events;
};

} // namespace qh::testing
