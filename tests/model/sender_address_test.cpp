/*
 * Checks how a sender's address is taken from a From header and how the rules that map such
 * addresses to areas are stored. senderAddress gives the bare mailbox in lower case, or an empty
 * string if it finds none it accepts. The rules are written as one JSON object keyed by address,
 * and reading drops entries that don't fit.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"
#include "core/model/sender_address.hpp"

namespace qh {

TEST(SenderAddress, TakesTheMailboxInLowerCase) {
    // Text in quotes before the brackets may hold a comma. An unclosed bracket, a missing local
    // part or domain, a space, a quote, "&", a backslash, a line separator or invalid UTF-8 gives
    // an empty result. "@example.org" has 12 bytes, so 242 letters make 254, the longest address
    // accepted.
    struct Case {
        std::string from;
        std::string address;
    } cases[] = {
        {"Anna Weber <Anna.Weber@Example.ORG>", "anna.weber@example.org"},
        {"  info@shop.example  ", "info@shop.example"},
        {"\"Weber, Anna\" <anna@example.org>", "anna@example.org"},
        {"Jörg <jörg@müller.example>", "jörg@müller.example"},
        {"Anna Weber", ""},
        {"Anna <anna@example.org", ""},
        {"<>", ""},
        {"@example.org", ""},
        {"anna@", ""},
        {"anna weber@example.org", ""},
        {"a&b@example.org", ""},
        {"a\"b@example.org", ""},
        {"a\\b@example.org", ""},
        {"a\xE2\x80\xA8@example.org", ""},
        {"a\xFF@example.org", ""},
        {std::string(242, 'a') + "@example.org", std::string(242, 'a') + "@example.org"},
        {std::string(243, 'a') + "@example.org", ""}, // 255 bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(senderAddress(c.from), c.address) << c.from;
}

TEST(SenderAreasJson, WrittenWhenPresentAndReadBack) {
    Model m;
    JsonWriter empty;
    writeJson(empty, m);
    // Without rules the member is left out altogether, not written as an empty object.
    EXPECT_EQ(empty.text(), R"({"version":1,"accounts":[],"records":[]})");

    m.senderAreas = {{"anna@example.org", "beruf"}, {"info@shop.example", "einkauf"}};
    JsonWriter w;
    writeJson(w, m);
    EXPECT_EQ(w.text(), R"({"version":1,"accounts":[],"records":[],)"
                        R"("senderAreas":{"anna@example.org":"beruf","info@shop.example":"einkauf"}})");
    Model back;
    ASSERT_TRUE(readJson(json::parse(w.text()).value(), back));
    EXPECT_EQ(back.senderAreas, m.senderAreas);
}

TEST(SenderAreasJson, ReadingKeepsOnlyRulesThatCouldHaveBeenSet) {
    // A key with capitals, the area "sonstiges" and a key that is no address are each dropped, and
    // the read still succeeds. A wrong JSON type, for the object or for a single area, fails it.
    struct Case {
        const char* text;
        SenderAreas areas;
        bool ok;
    } cases[] = {
        {R"({})", {}, true},
        {R"({"senderAreas":null})", {}, true},
        {R"({"SENDERAREAS":{"a@b.example":"reisen"}})", {{"a@b.example", "reisen"}}, true},
        {R"({"senderAreas":{"A@B.example":"reisen","c@d.example":"sonstiges","x":"beruf"}})", {}, true},
        {R"({"senderAreas":[]})", {}, false},
        {R"({"senderAreas":{"a@b.example":1}})", {}, false},
    };
    for (const auto& c : cases) {
        Model m;
        const auto st = readJson(json::parse(c.text).value(), m);
        EXPECT_EQ(st.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(m.senderAreas, c.areas) << c.text;
        }
    }
}

} // namespace qh
