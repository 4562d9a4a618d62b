/*
 * Runs argument lists through the option parser and compares the outcome and the two paths it
 * finds, then checks the test for a launch by shell and the usage text.
 */
#include <gtest/gtest.h>

#include "core/frame/internal/options.hpp"

namespace qh {

TEST(Options, Forms) {
    using O = OptionParse::Outcome;
    struct Case {
        std::vector<std::string> args;
        O outcome;
        // Parsing stops at the first plain word or at "--", so an unknown option after "ignored"
        // does no harm. Only the first "=" separates name and value: "--state=/s=x" gives "/s=x".
        std::string state, apple;
    } cases[] = {
        {{"--state", "/s", "--apple", "/a"}, O::Run, "/s", "/a"},
        {{"-state=/s", "-apple", "/a"}, O::Run, "/s", "/a"},
        {{"--state=/s=x", "--apple=/a", "ignored", "--bogus"}, O::Run, "/s=x", "/a"},
        {{"--state", "/s", "--", "--apple", "/a"}, O::Run, "/s", ""},
        {{"--state=", "--apple", "/a"}, O::Run, "", "/a"},
        {{"-h"}, O::Help, "", ""},
        {{"--state", "/s", "--help"}, O::Help, "", ""},
        {{"--bogus", "x"}, O::Malformed, "", ""},
        {{"--state"}, O::Malformed, "", ""},
        {{"---state", "/s"}, O::Malformed, "", ""},
    };
    for (const auto& c : cases) {
        const OptionParse p = parseOptions(c.args);
        EXPECT_EQ(p.outcome, c.outcome) << ::testing::PrintToString(c.args);
        // The paths are compared for Run alone; for Help and Malformed the table says nothing
        // about them.
        if (c.outcome == O::Run) {
            EXPECT_EQ(p.options.state, c.state);
            EXPECT_EQ(p.options.apple, c.apple);
        }
    }
}

// Both paths must begin with a slash. An empty one counts as not launched by the shell, and a path
// need not exist.
TEST(Options, LauncherCheckTestsOnlyTheFirstCharacter) {
    EXPECT_TRUE(launchedByShell({"/does/not/exist", "/x"}));
    EXPECT_FALSE(launchedByShell({"relative/state.json", "/x"}));
    EXPECT_FALSE(launchedByShell({"/s", ""}));
    EXPECT_FALSE(launchedByShell({"", "/a"}));
    const std::string usage = usageText("QuellhafenCore");
    EXPECT_NE(usage.find("Private local state path"), std::string::npos);
    EXPECT_NE(usage.find("Bundled Apple Mail integration"), std::string::npos);
}

} // namespace qh
