#pragma once
// Reads the analysis fixtures: fixtures/<name>.txt holds a message (header
// lines "subject:", "sentDate:", "date:", a blank line, then the body),
// fixtures/<name>.expected its brief as "key: value" lines (omitted keys are
// empty; "excerpt:" lines are joined with LF). Shared by tests and benchmarks.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/model/model.hpp"

namespace qh::test {

inline std::filesystem::path fixtureDir() {
    return std::filesystem::path(QH_SOURCE_DIR) / "tests/analysis/fixtures";
}

// Fixture names (file stems), sorted.
inline std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fixtureDir()))
        if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Sets `out` to the value of a "key: value" line; false when the line has another key.
inline bool takeField(std::string_view line, std::string_view key, std::string& out) {
    if (!line.starts_with(key) || line.size() < key.size() + 2 || line.substr(key.size(), 2) != ": ")
        return false;
    out = std::string(line.substr(key.size() + 2));
    return true;
}

// The message of fixture `name`; `problems` collects lines that could not be read.
inline Message readFixtureMessage(const std::string& name, std::vector<std::string>* problems = nullptr) {
    const std::string text = readWholeFile(fixtureDir() / (name + ".txt"));
    Message message;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) break;
        if (!takeField(line, "subject", message.subject) && !takeField(line, "sentDate", message.sentDate) &&
            !takeField(line, "date", message.date) && problems)
            problems->emplace_back(line);
    }
    if (pos < text.size()) message.body = text.substr(pos);
    return message;
}

// The expected brief of fixture `name`.
inline Brief readFixtureBrief(const std::string& name, std::vector<std::string>* problems = nullptr) {
    std::istringstream in(readWholeFile(fixtureDir() / (name + ".expected")));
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
                   !takeField(line, "deadline", brief.deadline) && !takeField(line, "status", brief.status) &&
                   problems) {
            problems->push_back(line);
        }
    }
    return brief;
}

} // namespace qh::test
