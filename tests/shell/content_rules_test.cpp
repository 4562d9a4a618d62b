// The Linux page confinement rules: block everything, then let the page folder through.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/content_rules.hpp"

namespace qh::shell::gtk {
namespace {

TEST(ContentRulesTest, FolderPrefixIsALiteral) {
    auto rules = nlohmann::json::parse(folderOnlyRules("file:///opt/Q+h%20x/Dash.board/"));
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]["trigger"]["url-filter"], ".*");
    EXPECT_EQ(rules[0]["action"]["type"], "block");
    EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^file:///opt/Q\\+h%20x/Dash\\.board/");
    EXPECT_EQ(rules[1]["trigger"]["url-filter-is-case-sensitive"], true);
    EXPECT_EQ(rules[1]["action"]["type"], "ignore-previous-rules");
}

} // namespace
} // namespace qh::shell::gtk
