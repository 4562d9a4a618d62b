// The Linux page confinement rules: block everything, then let the page folder
// through, but never into a child frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/content_rules.hpp"

namespace qh::shell::gtk {
namespace {

TEST(ContentRulesTest, FolderPrefixIsALiteral) {
    auto rules = nlohmann::json::parse(folderOnlyRules("file:///opt/Q+h%20x/Dash.board/"));
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0]["trigger"]["url-filter"], ".*");
    EXPECT_EQ(rules[0]["action"]["type"], "block");
    EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^file:///opt/Q\\+h%20x/Dash\\.board/");
    EXPECT_EQ(rules[1]["trigger"]["url-filter-is-case-sensitive"], true);
    EXPECT_EQ(rules[1]["action"]["type"], "ignore-previous-rules");
    // After the folder's exception, so that it cannot lift it.
    EXPECT_EQ(rules[2]["trigger"]["url-filter"], ".*");
    EXPECT_EQ(rules[2]["trigger"]["load-context"], nlohmann::json::array({"child-frame"}));
    EXPECT_EQ(rules[2]["action"]["type"], "block");
}

} // namespace
} // namespace qh::shell::gtk
