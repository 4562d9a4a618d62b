/*
 * Tests the line reader and the serving loop through real pipes. In the first part a thread writes
 * bytes into a pipe and the reader splits them into lines. In the second, serve() runs on a thread
 * of its own, the test writes requests into one pipe and reads replies from the other, and the
 * fixture's handlers count what happens under one mutex. Tests wait on these counters rather than
 * sleeping, so each step starts from a known state.
 */
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/frame/internal/serve.hpp"

namespace qh {

using namespace std::chrono_literals;

namespace {

// Feeds `input` through a pipe, optionally one byte at a time.
std::vector<std::string> readAllLines(const std::string& input, bool byteByByte) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Writes on a thread of its own because an input larger than the pipe's buffer would block the
    // writer until somebody reads.
    std::thread writer([&] {
        if (byteByByte) {
            for (char c : input)
                (void)!::write(fds[1], &c, 1);
        } else {
            std::size_t done = 0;
            while (done < input.size()) {
                // A write to a pipe may take only part of the data, so the loop continues from
                // where the last one stopped.
                const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
        }
        ::close(fds[1]);
    });
    RequestLineReader reader(fds[0]);
    std::vector<std::string> lines;
    std::string line;
    RequestLineReader::Status st;
    while ((st = reader.next(line)) == RequestLineReader::Status::Line)
        lines.push_back(line);
    if (st == RequestLineReader::Status::TooLong) lines.push_back("<too long>");
    // Drain so the writer can finish.
    char buf[65536];
    // After an overlong line the reader stops with input still unread. Reading on until the writer
    // closes its end keeps the join below from waiting forever.
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
    writer.join();
    ::close(fds[0]);
    return lines;
}

} // namespace

TEST(RequestLineReader, SplitsLinesDropsCarriageReturnsKeepsLastLine) {
    // A carriage return is dropped only directly before the line feed, so "c\rd" stays whole. The
    // empty line is kept, and the last line counts without a line feed.
    const std::string input = "a\r\nb\n\nc\rd\nlast";
    const std::vector<std::string> expected{"a", "b", "", "c\rd", "last"};
    EXPECT_EQ(readAllLines(input, false), expected);
    EXPECT_EQ(readAllLines(input, true), expected);
}

TEST(RequestLineReader, LineLimitAtBoundaryAndOnePast) {
    // The limit includes the line feed: kMaxLineBytes - 1 characters still pass, one more does
    // not.
    const std::string longest(kMaxLineBytes - 1, 'x');
    auto ok = readAllLines(longest + "\nnext\n", false);
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok[0].size(), kMaxLineBytes - 1);
    EXPECT_EQ(ok[1], "next");
    // The overlong line ends the reading, so "next" after it is not returned.
    auto tooLong = readAllLines(longest + "x\nnext\n", false);
    EXPECT_EQ(tooLong, std::vector<std::string>{"<too long>"});
    // No line feed ever comes here; the reader must give up by length alone.
    auto huge = readAllLines("first\n" + std::string(3 * kMaxLineBytes, 'y'), false);
    EXPECT_EQ(huge, (std::vector<std::string>{"first", "<too long>"}));
}

// A bridge with a handler under the test's control. Every wait of the test is
// for a condition that the handler or the task observer signals, bounded
// generously so that a lost wake-up fails instead of hanging.
class ServeTest : public ::testing::Test {
  protected:
    static constexpr auto kBound = 30s;

    void SetUp() override {
        ASSERT_EQ(::pipe(in_), 0);
        ASSERT_EQ(::pipe(out_), 0);
        output_ = std::make_unique<Output>(out_[1]);
    }
    // The order matters: first let waiting handlers go, then close the input so that serve()
    // returns, then join its thread. The descriptors are closed last, when no task can write to
    // them any more.
    void TearDown() override {
        {
            std::lock_guard g(mu_);
            release_ = true;
        }
        cv_.notify_all();
        if (in_[1] >= 0) ::close(in_[1]);
        in_[1] = -1;
        // A test may have joined the loop itself, and joining twice is an error.
        if (loop_.joinable()) loop_.join();
        // Tasks write through output_ and call back into this fixture.
        EXPECT_TRUE(await([&] { return ended_ == entered_; }));
        for (int fd : {in_[0], in_[1], out_[0], out_[1]})
            if (fd >= 0) ::close(fd);
    }
    void start() {
        handlers_.deliver = [this](std::uint64_t id, const VaultResult& r) {
            std::lock_guard g(mu_);
            delivered_.emplace_back(id, r.secret);
        };
        handlers_.handle = [this](const CancelToken&, std::string_view action,
                                  const std::optional<json::Value>&) -> Result<std::string> {
            // Handlers run on several threads at once, and the mutex guards the counters. The wait
            // for release_ gives the mutex up, so other handlers can enter while the slow ones are
            // held.
            std::unique_lock lock(mu_);
            ++entered_;
            ++running_;
            cv_.notify_all();
            if (action == "slow") cv_.wait(lock, [&] { return release_; });
            --running_;
            if (action == "fail") return fail(Error::plain("no code"));
            if (action == "throw") throw std::runtime_error("handler bug");
            if (action == "throw_other") throw 42;
            // The result is put into the reply as JSON text, hence the added quotes.
            return std::string("\"") + std::string(action) + "\"";
        };
        handlers_.taskEnded = [this] {
            std::lock_guard g(mu_);
            ++ended_;
            cv_.notify_all();
        };
        // The handlers must be set before this line, as the new thread uses them at once. That
        // includes handlers_.start when a test needs it.
        loop_ = std::thread([this] { serve(in_[0], *output_, handlers_); });
    }
    // Waits until `condition` (checked under mu_) holds; false after kBound.
    template <class Condition> bool await(Condition condition) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kBound, condition);
    }
    void releaseSlow() {
        {
            std::lock_guard g(mu_);
            release_ = true;
        }
        cv_.notify_all();
    }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        ASSERT_EQ(::write(in_[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    void sendRequest(int id, std::string_view action) {
        send(R"({"id":)" + std::to_string(id) + R"(,"action":")" + std::string(action) + R"("})");
    }
    std::string readLine() {
        std::string line;
        char c;
        // Reads single bytes so that nothing of a following reply is taken along and lost.
        while (::read(out_[0], &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    int in_[2]{-1, -1}, out_[2]{-1, -1};
    std::unique_ptr<Output> output_;
    BridgeHandlers handlers_;
    std::thread loop_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool release_ = false;
    int entered_ = 0; // handler calls
    int running_ = 0; // handler calls not yet returned
    int ended_ = 0;   // tasks that wrote their reply and gave back their slot
    std::vector<std::pair<std::uint64_t, std::string>> delivered_;
};

TEST_F(ServeTest, ReadyFirstThenRepliesAndVaultResultsOnTheReadingThread) {
    start();
    EXPECT_EQ(readLine(), R"({"event":"ready","data":null})");
    // A line with a vaultId is a vault result even if it also carries an id and an action: it is
    // delivered and gets no reply.
    send(R"({"vaultId":4,"id":5,"action":"x","vaultResult":{"ok":true,"secret":"s"}})");
    // Neither this line nor the garbage is answered. The next reply read must therefore be the one
    // for id 6.
    send(R"({"action":"noid"})");
    send("garbage");
    send(R"({"id":6,"action":"fail"})");
    EXPECT_EQ(readLine(), R"({"id":6,"ok":false,"code":"internal"})");
    send(R"({"id":7,"action":"state"})");
    EXPECT_EQ(readLine(), R"({"id":7,"ok":true,"data":"state"})");
    std::lock_guard g(mu_);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0], (std::pair<std::uint64_t, std::string>{4, "s"}));
}

TEST_F(ServeTest, ThirteenthConcurrentRequestIsBusy) {
    start();
    readLine();
    for (int i = 1; i <= 12; ++i)
        sendRequest(i, "slow");
    // Makes sure that all twelve handlers are held before the next request is sent.
    ASSERT_TRUE(await([&] { return running_ == 12; }));
    sendRequest(13, "slow");
    EXPECT_EQ(readLine(), R"({"id":13,"ok":false,"code":"busy"})");
    releaseSlow();
    // The replies come in whatever order the threads finish, so they are collected in a set. Its
    // size of 12 also proves that no two are equal.
    std::set<std::string> replies;
    for (int i = 0; i < 12; ++i)
        replies.insert(readLine());
    EXPECT_EQ(replies.size(), 12u);
    EXPECT_TRUE(replies.contains(R"({"id":12,"ok":true,"data":"slow"})"));
    // Slots come back once the replies are written.
    ASSERT_TRUE(await([&] { return ended_ == 12; }));
    sendRequest(14, "quick");
    EXPECT_EQ(readLine(), R"({"id":14,"ok":true,"data":"quick"})");
}

TEST_F(ServeTest, ThrowingHandlersAreAnsweredInternalAndGiveBackTheirSlots) {
    start();
    readLine();
    // More throwing requests than there are slots, one after another.
    for (int i = 1; i <= 2 * static_cast<int>(kRequestSlots); ++i) {
        // Even numbers throw a standard exception, odd ones an int, which a handler for
        // std::exception alone would miss.
        sendRequest(i, i % 2 == 0 ? "throw" : "throw_other");
        EXPECT_EQ(readLine(), R"({"id":)" + std::to_string(i) + R"(,"ok":false,"code":"internal"})");
        // Each request is over before the next begins. If a throw kept its slot, a later request
        // would be answered busy instead of internal.
        ASSERT_TRUE(await([&] { return ended_ == i; }));
    }
    // Every slot is free again: twelve requests run at once.
    for (int i = 1; i <= 12; ++i)
        sendRequest(100 + i, "slow");
    ASSERT_TRUE(await([&] { return running_ == 12; }));
    releaseSlow();
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(readLine().find(R"("ok":true)"), std::string::npos);
}

TEST_F(ServeTest, EndOfInputReturnsAndCancelsTheLoopToken) {
    // The long-running tasks start on the reading thread right after "ready".
    std::promise<CancelToken> started;
    // The lambda refers to a local variable. That holds because the loop is joined before the test
    // returns.
    handlers_.start = [&](const CancelToken& t) { started.set_value(t); };
    start();
    EXPECT_EQ(readLine(), R"({"event":"ready","data":null})");
    const CancelToken seen = started.get_future().get();
    EXPECT_FALSE(seen.ended());
    ::close(in_[1]);
    // Marks the end as closed, so that TearDown doesn't close the same number again.
    in_[1] = -1;
    loop_.join();
    // The token handed out at the start is cancelled once serve() has returned, which is how
    // long-running tasks learn of the end.
    EXPECT_TRUE(seen.cancelled());
}

} // namespace qh
