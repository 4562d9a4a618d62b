// Realistic German and English messages with their briefs written down by hand
// beside them: fixtures/<name>.txt holds the message (header lines "subject:",
// "sentDate:", "date:", a blank line, then the body), fixtures/<name>.expected
// the brief as "key: value" lines (omitted keys are empty; "excerpt:" lines
// are joined with LF).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/base/utf8.hpp"
#include "tests/analysis/rules_fixture.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtureDir = fs::path(QH_SOURCE_DIR) / "tests/analysis/fixtures";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool takeField(std::string_view line, std::string_view key, std::string& out) {
    if (!line.starts_with(key) || line.size() < key.size() + 2 || line.substr(key.size(), 2) != ": ")
        return false;
    out = std::string(line.substr(key.size() + 2));
    return true;
}

Message readMessage(const fs::path& path) {
    const std::string text = readFile(path);
    Message message;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) break;
        if (!takeField(line, "subject", message.subject) && !takeField(line, "sentDate", message.sentDate) &&
            !takeField(line, "date", message.date))
            ADD_FAILURE() << path << ": unknown header line " << line;
    }
    if (pos < text.size()) message.body = text.substr(pos);
    return message;
}

Brief readExpected(const fs::path& path) {
    std::istringstream in(readFile(path));
    Brief brief;
    std::string line, value;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (takeField(line, "excerpt", value)) {
            if (!brief.excerpt.empty()) brief.excerpt += '\n';
            brief.excerpt += value;
        } else if (!takeField(line, "category", brief.category) &&
                   !takeField(line, "summary", brief.summary) && !takeField(line, "action", brief.action) &&
                   !takeField(line, "evidence", brief.evidence) &&
                   !takeField(line, "deadline", brief.deadline) && !takeField(line, "status", brief.status)) {
            ADD_FAILURE() << path << ": unknown line " << line;
        }
    }
    return brief;
}

TEST(Fixtures, EachMessageYieldsItsHandWrittenBrief) {
    ASSERT_TRUE(fs::is_directory(kFixtureDir)) << kFixtureDir;
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(kFixtureDir)) {
        if (entry.path().extension() != ".txt") continue;
        fs::path expectedPath = entry.path();
        expectedPath.replace_extension(".expected");
        ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath;
        const Message message = readMessage(entry.path());
        const Brief expected = readExpected(expectedPath);
        const Brief got = analyzeMessage(test::rules(), message);
        const std::string name = entry.path().stem().string();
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
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace qh
