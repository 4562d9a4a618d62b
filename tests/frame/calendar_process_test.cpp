// Calendar export, sender rules and the notice switch through the real core
// process.
#include <gtest/gtest.h>

#include "tests/support/calendar_reader.hpp"
#include "tests/support/core_process.hpp"

namespace qh {

using testing::CoreProcess;
using testing::TempDir;
using testing::writeFile;

namespace {

// `id` goes into the Message-ID, so mails built with different ids are different messages. Two
// details carry the tests below: the sender address is in mixed case, which the rule test expects
// back in lower case, and the body names 15.03.2025, which the export test expects as the deadline
// 2025-03-15.
std::string invoice(const std::string& id, const std::string& subject) {
    return "From: Stadtwerke Nord <Rechnung@Stadtwerke.example>\r\n"
           "Subject: " +
           subject + "\r\nDate: Mon, 03 Mar 2025 10:00:00 +0100\r\nMessage-ID: <" + id +
           ">\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           "Bitte überweisen Sie den Betrag bis zum 15.03.2025.\r\n";
}

// Compared as a whole line with the entries of `skipped`, so key order and spacing matter.
const std::string kChanged = R"({"event":"changed","data":null})";

} // namespace

// Imports one mail with a deadline, exports it once through the full export and once by its id,
// and compares the two calendars after parsing. Then it goes through argument errors.
TEST(CoreCalendar, ExportsDeadlinesWithStableUids) {
    TempDir dir;
    // Comma and semicolon are separators in iCalendar text and have to be escaped there. The
    // summary check below expects them back unchanged after parsing.
    writeFile(dir / "one.eml", invoice("one@stadtwerke.example", "Rechnung, März; Strom"));
    auto core = CoreProcess::withState(dir / "state" / "state.json");
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    ASSERT_EQ(core.request(1, "file_import", nlohmann::json{{"paths", {(dir / "one.eml").string()}}})["ok"],
              true);
    const std::string id = core.request(2, "state")["data"]["records"][0]["id"];
    // The import itself reports a change. With that event cleared, the later check for an empty
    // `skipped` shows that exporting sends none.
    core.skipped.clear();

    const auto all = core.request(3, "calendar_export", nlohmann::json::object());
    ASSERT_EQ(all["ok"], true) << all.dump();
    EXPECT_EQ(all["data"]["count"], 1);
    // A list of ids narrows the export. An empty object, as in request 3, and no arguments, as in
    // request 5, both export the one deadline there is.
    const auto chosen = core.request(4, "calendar_export", nlohmann::json{{"ids", {id}}});
    ASSERT_EQ(chosen["ok"], true) << chosen.dump();
    EXPECT_EQ(core.request(5, "calendar_export")["data"]["count"], 1);
    EXPECT_TRUE(core.skipped.empty());

    // The results come back in the order of the inputs: index 0 is the full export, index 1 the
    // one chosen by id.
    const auto parsed = testing::readCalendars({all["data"]["ics"], chosen["data"]["ics"]});
    ASSERT_EQ(parsed.size(), 2u);
    const auto& event = parsed[0]["events"][0];
    // The UID is built from the record id, so a second export yields the same UID and a calendar
    // program can recognise the event instead of adding a duplicate.
    EXPECT_EQ(event["uid"], id + "@quellhafen");
    EXPECT_EQ(parsed[1]["events"][0]["uid"], event["uid"]);
    EXPECT_EQ(event["summary"], "Rechnung, März; Strom");
    EXPECT_EQ(event["start"], "2025-03-15");
    // The end date of an all-day event is exclusive in iCalendar, so a single day, 15 March, ends
    // on the 16th.
    EXPECT_EQ(event["end"], "2025-03-16");
    EXPECT_EQ(event["description"], "Bitte überweisen Sie den Betrag bis zum 15.03.2025.\n"
                                    "Von: Stadtwerke Nord <Rechnung@Stadtwerke.example>");
    // Seconds relative to the start: 24 * 60 * 60 = 86400, so the alarm is set one day earlier.
    EXPECT_EQ(event["alarms"][0]["trigger"], -86400.0);

    // An unknown id refuses the whole export even when a known id stands beside it. A bare string
    // in place of the list, or a number inside it, fails earlier as a malformed request.
    struct Case {
        nlohmann::json args;
        const char* code;
    } failures[] = {
        {{{"ids", {"nope"}}}, "record_missing"},
        {{{"ids", {id, "nope"}}}, "record_missing"},
        {{{"ids", id}}, "bad_request"},
        {{{"ids", {1}}}, "bad_request"},
    };
    std::uint64_t n = 10;
    for (const auto& c : failures) {
        const auto reply = core.request(n++, "calendar_export", c.args);
        EXPECT_EQ(reply["code"], c.code) << c.args.dump();
        EXPECT_FALSE(reply.contains("data")) << c.args.dump();
    }
}

// A rule applies to mail imported after it was set. The test follows one rule through setting,
// import, restart and removal, with one mail for each stage: before the rule, under it, and after
// its removal.
TEST(CoreSenderRules, RuleLandsNewMailInItsAreaAndSurvivesARestart) {
    TempDir dir;
    writeFile(dir / "one.eml", invoice("one@stadtwerke.example", "Rechnung Januar"));
    writeFile(dir / "two.eml", invoice("two@stadtwerke.example", "Rechnung Februar"));
    writeFile(dir / "three.eml", invoice("three@stadtwerke.example", "Rechnung März"));
    const auto state = dir / "state" / "state.json";
    {
        // The block ends the first core before the second one starts on the same state path; two
        // at once would be refused as a second instance.
        auto core = CoreProcess::withState(state);
        ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
        ASSERT_EQ(
            core.request(1, "file_import", nlohmann::json{{"paths", {(dir / "one.eml").string()}}})["ok"],
            true);
        EXPECT_EQ(core.request(2, "state")["data"]["senderAreas"], nlohmann::json::object());
        core.skipped.clear();

        // The sender is given with a display name. The rule is stored under the bare address in
        // lower case, which also matches the mixed-case address in the mail.
        auto reply = core.request(
            3, "sender_area_set",
            nlohmann::json{{"sender", "Stadtwerke Nord <rechnung@stadtwerke.example>"}, {"area", "beruf"}});
        EXPECT_EQ(reply["data"], nlohmann::json::object()) << reply.dump();
        EXPECT_EQ(core.skipped, std::vector<std::string>{kChanged});
        // Neither a sender without an address nor an unknown area leaves a rule behind: the state
        // below still holds just the first one.
        EXPECT_EQ(
            core.request(4, "sender_area_set", nlohmann::json{{"sender", "x"}, {"area", "beruf"}})["code"],
            "bad_request");
        EXPECT_EQ(core.request(5, "sender_area_set",
                               nlohmann::json{{"sender", "a@b.example"}, {"area", "garten"}})["code"],
                  "bad_request");

        ASSERT_EQ(
            core.request(6, "file_import", nlohmann::json{{"paths", {(dir / "two.eml").string()}}})["ok"],
            true);
        const auto data = core.request(7, "state")["data"];
        EXPECT_EQ(data["senderAreas"], (nlohmann::json{{"rechnung@stadtwerke.example", "beruf"}}));
        // "Rechnung Januar" was imported before the rule and stays without an area, so rules do
        // not reach back to stored records. `value` turns the absent key into "".
        for (const auto& r : data["records"])
            EXPECT_EQ(r.value("area", ""), r["subject"] == "Rechnung Februar" ? "beruf" : "") << r.dump();
    }
    auto core = CoreProcess::withState(state);
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    EXPECT_EQ(core.request(1, "state")["data"]["senderAreas"],
              (nlohmann::json{{"rechnung@stadtwerke.example", "beruf"}}));
    core.skipped.clear();
    // Removal ignores case as well: the mixed-case address finds the lower-case rule.
    auto reply =
        core.request(2, "sender_area_remove", nlohmann::json{{"sender", "Rechnung@Stadtwerke.example"}});
    EXPECT_EQ(reply["data"], nlohmann::json::object()) << reply.dump();
    EXPECT_EQ(core.skipped, std::vector<std::string>{kChanged});
    core.skipped.clear();
    // Removing a rule that is already gone succeeds, but sends no event because nothing changed.
    reply = core.request(3, "sender_area_remove", nlohmann::json{{"sender", "rechnung@stadtwerke.example"}});
    EXPECT_EQ(reply["data"], nlohmann::json::object());
    EXPECT_TRUE(core.skipped.empty());
    ASSERT_EQ(core.request(4, "file_import", nlohmann::json{{"paths", {(dir / "three.eml").string()}}})["ok"],
              true);
    const auto data = core.request(5, "state")["data"];
    EXPECT_EQ(data["senderAreas"], nlohmann::json::object());
    for (const auto& r : data["records"])
        if (r["subject"] == "Rechnung März") {
            EXPECT_FALSE(r.contains("area"));
        }
    // Without rules the key is left out of the file, although the state reply still shows an empty
    // object.
    EXPECT_EQ(testing::readFile(state).find("senderAreas"), std::string::npos);
}

// Notices are on in a fresh state. The test refuses malformed values, switches notices off,
// restarts the core and switches them on again.
TEST(CoreNotices, TheSwitchIsStoredAndBadArgumentsAreRefused) {
    TempDir dir;
    const auto state = dir / "state" / "state.json";
    {
        auto core = CoreProcess::withState(state);
        ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
        EXPECT_EQ(core.request(1, "state")["data"]["notifications"], true);
        std::uint64_t n = 2;
        // `enabled` must be a real boolean. The string "false" and the number 0 are refused and
        // not read as off.
        for (const nlohmann::json& args :
             {nlohmann::json(), nlohmann::json::object(), nlohmann::json{{"enabled", nullptr}},
              nlohmann::json{{"enabled", "false"}}, nlohmann::json{{"enabled", 0}}}) {
            const auto reply = core.request(n++, "notifications_set", args);
            EXPECT_EQ(reply["code"], "bad_request") << args.dump();
        }
        EXPECT_TRUE(core.skipped.empty());

        auto reply = core.request(n++, "notifications_set", nlohmann::json{{"enabled", false}});
        EXPECT_EQ(reply["data"], nlohmann::json::object()) << reply.dump();
        EXPECT_EQ(core.skipped, std::vector<std::string>{kChanged});
        core.skipped.clear();
        // Already off: no change, no event.
        reply = core.request(n++, "notifications_set", nlohmann::json{{"Enabled", false}});
        // The capitalised key was accepted, since a request without the key would have been a bad
        // request. Key names in arguments are therefore matched without regard to case.
        EXPECT_EQ(reply["data"], nlohmann::json::object()) << reply.dump();
        EXPECT_TRUE(core.skipped.empty());
        EXPECT_EQ(core.request(n++, "state")["data"]["notifications"], false);
    }
    EXPECT_NE(testing::readFile(state).find(R"("notifications":false)"), std::string::npos);
    auto core = CoreProcess::withState(state);
    ASSERT_EQ(core.readLine(), R"({"event":"ready","data":null})");
    EXPECT_EQ(core.request(1, "state")["data"]["notifications"], false);
    EXPECT_EQ(core.request(2, "notifications_set", nlohmann::json{{"enabled", true}})["data"],
              nlohmann::json::object());
    EXPECT_EQ(core.request(3, "state")["data"]["notifications"], true);
    // On is the default and is stored by leaving the key out, so a file without it loads as on.
    // Off has to be written, as the check before the restart shows.
    EXPECT_EQ(testing::readFile(state).find("notifications"), std::string::npos);
}

} // namespace qh
