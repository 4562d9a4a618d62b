/*
 * Checks the line output written to a descriptor: the exact JSON text of replies and events, that
 * lines from several threads stay whole, and that a secret line arrives in order with an ordinary
 * one. The descriptor tests write into a pipe, close its write end and compare what comes out of
 * the read end. A further test looks into a string's own buffer after it was wiped.
 */
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/output.hpp"
#include "core/base/wipe.hpp"

namespace qh {

TEST(Output, RepliesAndEvents) {
    // Data goes in as ready JSON text and is not quoted again. A plain error's text "oops" does
    // not reach the line; the code `internal` stands there instead.
    EXPECT_EQ(encodeReply(7, std::string("null")), R"({"id":7,"ok":true,"data":null})");
    EXPECT_EQ(encodeReply(8, std::string(R"({"a":1})")), R"({"id":8,"ok":true,"data":{"a":1}})");
    EXPECT_EQ(encodeReply(9, fail("busy")), R"({"id":9,"ok":false,"code":"busy"})");
    EXPECT_EQ(encodeReply(10, fail(Error::plain("oops"))), R"({"id":10,"ok":false,"code":"internal"})");
    EXPECT_EQ(encodeEvent("fatal", "\"storage\""), R"({"event":"fatal","data":"storage"})");
}

TEST(Output, ConcurrentLinesNeverInterleave) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    // The lines add up to about 2 MB, far more than a pipe holds by default. Without a reader
    // running alongside, the writers would block and never be joined.
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            received.append(buf, static_cast<std::size_t>(n));
    });
    {
        Output out(fds[1]);
        std::vector<std::thread> writers;
        writers.reserve(4);
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&out, t] {
                const std::string payload(10000 + t, static_cast<char>('a' + t));
                for (int i = 0; i < 50; ++i)
                    out.event("x", "\"" + payload + "\"");
            });
        for (auto& w : writers)
            w.join();
    }
    ::close(fds[1]);
    // The read loop ends at end of file, so the write end has to be closed before this join.
    reader.join();
    ::close(fds[0]);
    std::size_t lines = 0, pos = 0;
    while (pos < received.size()) {
        const auto lf = received.find('\n', pos);
        ASSERT_NE(lf, std::string::npos);
        const std::string line = received.substr(pos, lf - pos);
        const char c = line[std::string(R"({"event":"x","data":")").size()];
        EXPECT_EQ(line.find_first_not_of(std::string(R"({"event":"x","data":")") + c + "\"}"),
                  std::string::npos);
        ++lines;
        pos = lf + 1;
    }
    EXPECT_EQ(lines, 200u);
}

TEST(Wipe, ZeroesEveryByteTheStringOwnsAndKeepsItsBuffer) {
    // In common standard libraries 5 characters fit inside the string object and the longer ones
    // lie on the heap, so both kinds of storage are covered.
    for (const std::size_t length : {std::size_t{5}, std::size_t{40}, std::size_t{5000}}) {
        std::string secret(length, 'p');
        secret.resize(length / 2); // the rest still lies in the buffer
        const char* buffer = secret.data();
        const std::size_t capacity = secret.capacity();
        wipe(secret);
        EXPECT_TRUE(secret.empty());
        EXPECT_EQ(secret.data(), buffer) << "nothing freed unwiped";
        EXPECT_EQ(std::string_view(buffer, capacity), std::string(capacity, '\0')) << length;
    }
}

TEST(Output, ASecretLineIsWrittenLikeAnyOther) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        Output out(fds[1]);
        out.sendSecret(R"({"vaultId":1,"secret":"geheim"})");
        out.send("{}");
    }
    ::close(fds[1]);
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "{\"vaultId\":1,\"secret\":\"geheim\"}\n{}\n");
}

} // namespace qh
