// Realistic German and English messages with their briefs written down by hand
// beside them (see fixture_reader.hpp for the format).

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/analysis/fixture_reader.hpp"
#include "tests/analysis/rules_fixture.hpp"

namespace qh {
namespace {

TEST(Fixtures, EachMessageYieldsItsHandWrittenBrief) {
    const auto names = test::fixtureNames();
    ASSERT_FALSE(names.empty()) << test::fixtureDir();
    for (const std::string& name : names) {
        ASSERT_TRUE(std::filesystem::exists(test::fixtureDir() / (name + ".expected"))) << name;
        std::vector<std::string> problems;
        const Message message = test::readFixtureMessage(name, &problems);
        const Brief expected = test::readFixtureBrief(name, &problems);
        EXPECT_TRUE(problems.empty()) << name << ": unreadable line " << problems.front();
        const Brief got = analyzeMessage(test::rules(), message);
        EXPECT_EQ(got.category, expected.category) << name;
        EXPECT_EQ(got.summary, expected.summary) << name;
        EXPECT_EQ(got.excerpt, expected.excerpt) << name;
        EXPECT_EQ(got.action, expected.action) << name;
        EXPECT_EQ(got.evidence, expected.evidence) << name;
        EXPECT_EQ(got.deadline, expected.deadline) << name;
        EXPECT_EQ(got.status, expected.status) << name;
        // The same message always yields the same brief.
        EXPECT_EQ(analyzeMessage(test::rules(), message), got) << name;
        // CR LF line ends change nothing.
        Message crlf = message;
        crlf.body.clear();
        for (char c : message.body) {
            if (c == '\n') crlf.body += '\r';
            crlf.body += c;
        }
        EXPECT_EQ(analyzeMessage(test::rules(), crlf), got) << name << " with CR LF";
    }
}

} // namespace
} // namespace qh
