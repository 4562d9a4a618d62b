/*
 * Writes each text to a numbered file in a temporary directory, hands the paths to one Python
 * process and parses the JSON it prints.
 */
#include "tests/support/calendar_reader.hpp"

#include <gtest/gtest.h>

#include "core/base/process_runner.hpp"
#include "tests/support/core_process.hpp"

namespace qh::testing {

nlohmann::json readCalendars(const std::vector<std::string>& texts) {
    TempDir dir;
    ProcessSpec spec{.program = "/usr/bin/python3",
                     .args = {std::string(QH_SOURCE_DIR) + "/tests/support/read_ics.py"},
                     .outputLimit = std::size_t{64} << 20,
                     .timeLimit = std::chrono::seconds(60)};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto path = dir / ("export-" + std::to_string(i) + ".ics");
        writeFile(path, texts[i]);
        spec.args.push_back(path.string());
    }
    const ProcessResult result = runProcess(spec, CancelToken{});
    EXPECT_EQ(result.end, ProcessEnd::exited);
    EXPECT_EQ(result.status, 0) << "the parser refused the calendar";
    // The EXPECT checks above record a failure but do not stop the function, so this return keeps
    // unusable output from reaching parse, which throws on invalid JSON.
    if (result.end != ProcessEnd::exited || result.status != 0) return nullptr;
    return nlohmann::json::parse(result.output);
}

} // namespace qh::testing
