/*
 * Tests NativeVault by playing the other side of its exchange: a call writes a JSON line to a pipe
 * and blocks until deliver passes in a result with its vaultId, the vault's limit runs out, or the
 * caller's token ends. A fixture thread reads the pipe and queues whole lines, from which the
 * tests take the requests. Because a call blocks, a test that answers or cancels one runs it
 * through std::async, takes the request first, and collects the result last. Tests that let the
 * wait expire can call directly.
 */
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/vault/vault.hpp"

namespace qh {

using namespace std::chrono_literals;

// The shell's side of the pipe: collects the vault request lines.
class VaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        out_ = std::make_unique<Output>(fds_[1]);
        reader_ = std::thread([this] {
            std::string buffer;
            char buf[4096];
            ssize_t n;
            // read returns 0 once the writing end is closed, which is what ends this thread.
            while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) {
                buffer.append(buf, static_cast<std::size_t>(n));
                std::size_t lf;
                // One read may bring several lines or part of one; an unfinished piece stays in
                // buffer until its line feed arrives.
                while ((lf = buffer.find('\n')) != std::string::npos) {
                    std::lock_guard g(mu_);
                    lines_.push_back(buffer.substr(0, lf));
                    buffer.erase(0, lf + 1);
                    cv_.notify_all();
                }
            }
        });
    }
    void TearDown() override {
        ::close(fds_[1]);
        // The writing end must be closed before the join, or the reader would stay blocked in
        // read. The reading end is closed after it, when the thread no longer uses it.
        reader_.join();
        ::close(fds_[0]);
    }
    nlohmann::json nextRequest() {
        std::unique_lock lock(mu_);
        // With no line within 5 s the result is JSON null, so a missing request fails the test's
        // checks instead of hanging it.
        if (!cv_.wait_for(lock, 5s, [&] { return !lines_.empty(); })) return nullptr;
        auto line = lines_.front();
        lines_.pop_front();
        return nlohmann::json::parse(line);
    }
    // Leaves the line unparsed, so that field order and escapes can be compared; parsing would
    // lose both.
    std::string nextRawLine() {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 5s, [&] { return !lines_.empty(); });
        auto line = lines_.empty() ? std::string() : lines_.front();
        if (!lines_.empty()) lines_.pop_front();
        return line;
    }

    int fds_[2]{};
    std::unique_ptr<Output> out_;
    std::thread reader_;
    // Guards lines_, which the reader thread fills and the test thread empties.
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
};

TEST_F(VaultTest, ConcurrentCallsGetTheirOwnAnswersInAnyOrder) {
    NativeVault vault(*out_, 5s);
    CancelToken token;
    auto first = std::async(std::launch::async, [&] { return vault.read(token, "imap:aaa"); });
    // Taking this request before the second call starts fixes which call gets id 1 and which gets
    // id 2.
    auto r1 = nextRequest();
    auto second = std::async(std::launch::async, [&] { return vault.read(token, "b@gmx.de"); });
    auto r2 = nextRequest();
    EXPECT_EQ(r1["vaultId"], 1);
    EXPECT_EQ(r2["vaultId"], 2);
    // The parsed object sorts its keys by name, so this compares fields and values but not their
    // order on the wire; RequestLineFormat does that.
    EXPECT_EQ(r1.dump(), R"({"account":"imap:aaa","operation":"read","vaultId":1})");
    vault.deliver(99, VaultResult{true, "stray", 0, false}); // nobody waits for it
    // Answered in reverse order, so matching by arrival instead of by id would swap the two
    // secrets.
    vault.deliver(2, VaultResult{true, "second", 0, false});
    vault.deliver(1, VaultResult{true, "first", 0, false});
    EXPECT_EQ(first.get().value(), "first");
    EXPECT_EQ(second.get().value(), "second");
    EXPECT_EQ(vault.pendingCount(), 0u);
}

TEST_F(VaultTest, RequestLineFormat) {
    // Nobody answers here: each call gives up after 50 ms, and its line is then read from the
    // queue. The ids still rise from 1 to 3.
    NativeVault vault(*out_, 50ms);
    CancelToken token;
    (void)vault.save(token, "imap:x", "s3cr<t");
    EXPECT_EQ(nextRawLine(), R"({"vaultId":1,"operation":"save","account":"imap:x","secret":"s3cr\u003ct"})");
    (void)vault.save(token, "imap:x", "");
    EXPECT_EQ(nextRawLine(), R"({"vaultId":2,"operation":"save","account":"imap:x"})");
    (void)vault.remove(token, "a@gmx.de");
    EXPECT_EQ(nextRawLine(), R"({"vaultId":3,"operation":"delete","account":"a@gmx.de"})");
}

TEST_F(VaultTest, AnswersMapToCodes) {
    // A failed result with a number n gives keychain_n, so 42 gives keychain_42, while 0 gives
    // plain keychain. A true last flag gives keychain_wait, with 0 as well as with -1. When the
    // first flag is true, even -25300 counts as success.
    struct Case {
        VaultResult result;
        std::string code; // empty: success
        std::string secret;
    } cases[] = {
        {{true, "pw", 0, false}, "", "pw"},          {{true, "", 0, false}, "", ""},
        {{true, "", -25300, false}, "", ""},         {{false, "", -25300, false}, "keychain_-25300", ""},
        {{false, "", 42, false}, "keychain_42", ""}, {{false, "", 0, false}, "keychain", ""},
        {{false, "", 0, true}, "keychain_wait", ""}, {{false, "", -1, true}, "keychain_wait", ""},
    };
    NativeVault vault(*out_, 5s);
    CancelToken token;
    for (const auto& c : cases) {
        auto call = std::async(std::launch::async, [&] { return vault.read(token, "k"); });
        auto req = nextRequest();
        // All rounds share one vault and its ids move on, so the id is taken from the request.
        vault.deliver(req["vaultId"].get<std::uint64_t>(), c.result);
        auto r = call.get();
        if (c.code.empty()) {
            // ASSERT leaves the test at once, so a failed result is not dereferenced below.
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.secret);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().replyCode(), c.code);
        }
    }
}

TEST_F(VaultTest, NoAnswerEndsWithKeychainWaitAndLateAnswerIsDropped) {
    // The first read sits out this whole limit, yet the second call's request and answer must also
    // fit into it.
    NativeVault vault(*out_, 500ms);
    CancelToken token;
    auto r = vault.read(token, "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().replyCode(), "keychain_wait");
    EXPECT_EQ(vault.pendingCount(), 0u);
    // The expired call's line is still queued and has to be taken first, or it would pass for the
    // next call's request.
    const auto lateId = nextRequest()["vaultId"].get<std::uint64_t>();
    // The answer to the expired request arrives while the next one waits: it
    // must not be taken for the next one's answer.
    auto next = std::async(std::launch::async, [&] { return vault.read(token, "k"); });
    const auto nextId = nextRequest()["vaultId"].get<std::uint64_t>();
    EXPECT_NE(nextId, lateId);
    vault.deliver(lateId, VaultResult{true, "late", 0, false});
    vault.deliver(nextId, VaultResult{true, "fresh", 0, false});
    const auto answer = next.get();
    ASSERT_TRUE(answer) << answer.error().replyCode();
    EXPECT_EQ(*answer, "fresh");
    EXPECT_EQ(vault.pendingCount(), 0u);
}

TEST_F(VaultTest, CallersTokenEndsTheWaitAtOnce) {
    NativeVault vault(*out_, 60s);
    CancelToken token;
    auto call = std::async(std::launch::async, [&] { return vault.read(token, "k"); });
    // Once the line is here the request has been sent, so the cancel does not come before it.
    nextRequest();
    const auto start = std::chrono::steady_clock::now();
    token.cancel();
    auto r = call.get();
    // 5 s is far below the vault's 60 s, so a call that ignored the cancel would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().replyCode(), "keychain_wait");
    EXPECT_EQ(vault.pendingCount(), 0u);
}

TEST_F(VaultTest, CallersDeadlineEndsTheWaitBeforeTheVaultsOwnLimit) {
    NativeVault vault(*out_, 60s);
    // No answer is delivered, so the direct call comes back early only through the token's 20 ms,
    // with the same code as the vault's own time-out.
    const CancelToken token = CancelToken().withTimeout(20ms);
    auto r = vault.read(token, "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().replyCode(), "keychain_wait");
    EXPECT_EQ(vault.pendingCount(), 0u);
}

} // namespace qh
