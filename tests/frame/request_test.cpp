/*
 * Checks the two steps by which an input line becomes typed values. decodeRequest parses the line
 * into its id, action, vault result and raw arguments; decodeArguments and decodeIMAPOptions then
 * turn those raw arguments into fields. The tests fix which member names, types and missing values
 * each step accepts.
 */
#include <gtest/gtest.h>

#include "core/frame/internal/arguments.hpp"
#include "core/frame/internal/request.hpp"

namespace qh {

TEST(DecodeRequest, ValidLines) {
    // Member names match regardless of case, and an unknown member such as "extra" is ignored.
    auto r = decodeRequest(R"({"ID":7,"Action":"state","args":{"x":1},"extra":[1]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 7u);
    EXPECT_EQ(r->action, "state");
    ASSERT_TRUE(r->args);
    EXPECT_TRUE(r->args->is_object());

    auto v = decodeRequest(
        R"({"vaultId":3,"vaultResult":{"OK":true,"secret":"pw","status":-5,"timedOut":false},"id":9})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->vaultId, 3u);
    EXPECT_TRUE(v->vaultResult.ok);
    EXPECT_EQ(v->vaultResult.secret, "pw");
    EXPECT_EQ(v->vaultResult.status, -5);

    // Arguments given as null are kept apart from arguments left out: the first yields a JSON
    // null, the second an empty optional.
    auto nullArgs = decodeRequest(R"({"id":1,"action":"state","args":null})");
    ASSERT_TRUE(nullArgs);
    EXPECT_TRUE(nullArgs->args && nullArgs->args->is_null());
    auto noArgs = decodeRequest(R"({"id":1,"action":"state"})");
    ASSERT_TRUE(noArgs);
    EXPECT_FALSE(noArgs->args);
}

TEST(DecodeRequest, InvalidLines) {
    // Besides wrong types, a second value or stray text after the object is refused. The last
    // number is one more than 64 bits can hold, and it must fail rather than wrap to 0.
    for (const char* line : {"", "not json", "[1]", "7", R"({"id":"7"})", R"({"id":-1})", R"({"id":1.5})",
                             R"({"id":1,"action":5})", R"({"id":1} {"id":2})", R"({"id":1}x)",
                             R"({"vaultId":1,"vaultResult":{"ok":"yes"}})",
                             R"({"vaultId":1,"vaultResult":[]})", R"({"id":18446744073709551616})"})
        EXPECT_FALSE(decodeRequest(line)) << line;
}

TEST(DecodeArguments, TypesAndShapes) {
    // Dereferences the parse result unchecked, so it may only be given valid JSON text.
    auto parse = [](const char* text) { return std::optional<json::Value>(*json::parse(text)); };
    auto a = decodeArguments(parse(R"({"ID":"r1","paths":["/a","/b"],"Value":true,"area":"beruf"})"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, "r1");
    EXPECT_EQ(a->paths.size(), 2u);
    EXPECT_TRUE(a->value);
    // Without arguments, or with null, decoding succeeds, so an action that needs none can leave
    // them out.
    EXPECT_TRUE(decodeArguments(std::nullopt));
    EXPECT_TRUE(decodeArguments(parse("null")));
    for (const char* bad :
         {"5", "[1]", R"("x")", R"({"value":"true"})", R"({"paths":"/a"})", R"({"id":1})"}) {
        auto r = decodeArguments(parse(bad));
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().replyCode(), "bad_request");
    }
    // A switch: absent or null is not given; only a boolean is one.
    struct Switch {
        const char* args;
        bool ok;
        std::optional<bool> enabled;
    } switches[] = {
        {R"({})", true, std::nullopt},         {R"({"enabled":null})", true, std::nullopt},
        {R"({"Enabled":false})", true, false}, {R"({"enabled":true})", true, true},
        {R"({"enabled":"true"})", false, {}},  {R"({"enabled":1})", false, {}},
        {R"({"enabled":[true]})", false, {}},
    };
    for (const Switch& c : switches) {
        auto r = decodeArguments(parse(c.args));
        // Stops at a wrong outcome. The value is compared only after a success, as a failed result
        // has none to read.
        ASSERT_EQ(r.has_value(), c.ok) << c.args;
        if (r) {
            EXPECT_EQ(r->enabled, c.enabled) << c.args;
        }
    }
    // Unlike the general arguments, the IMAP options must be present, and the port must be a
    // number, not a numeric string.
    EXPECT_FALSE(decodeIMAPOptions(std::nullopt));
    EXPECT_FALSE(decodeIMAPOptions(parse(R"({"port":"993"})")));
    auto o = decodeIMAPOptions(parse(R"({"Server":"imap.example.org","port":993,"preset":""})"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->server, "imap.example.org");
    EXPECT_EQ(o->port, 993);
}

} // namespace qh
