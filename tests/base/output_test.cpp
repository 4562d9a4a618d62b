#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/output.hpp"

namespace qh {

TEST(Output, RepliesAndEvents) {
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

} // namespace qh
