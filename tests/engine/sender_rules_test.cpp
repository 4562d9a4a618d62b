// Areas remembered per sender, and the calendar export of shown deadlines.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.hpp"

namespace qh {

using testing::EngineFixture;

namespace {

Record record(std::string id, std::string account, std::string deadline) {
    Record r;
    r.id = std::move(id);
    r.account = std::move(account);
    r.message.subject = "Betreff " + r.id;
    r.message.sender = "Anna <anna@example.org>";
    r.brief.category = "privat";
    r.brief.deadline = std::move(deadline);
    return r;
}

// Each record stands for one case of the export: two open deadlines that are shown, one of a
// signed-out account, one already done and one without a deadline.
Model model() {
    Model m;
    Account on;
    on.id = "on";
    on.active = true;
    Account off;
    off.id = "off";
    m.accounts = {on, off};
    m.records = {record("on-due", "on", "2025-03-15"), record("off-due", "off", "2025-03-16"),
                 record("done-due", "import", "2025-03-17"), record("open", "import", ""),
                 record("import-due", "import", "2025-03-18")};
    m.records[2].done = true;
    return m;
}

// The id is put in angle brackets here, while stored() looks it up without them. The empty line
// ends the headers, as the mail format requires.
std::string mail(const std::string& id, const std::string& from) {
    return "From: " + from + "\r\nSubject: Reise\r\nMessage-ID: <" + id +
           ">\r\nDate: Mon, 03 Mar 2025 10:00:00 +0100\r\n\r\nText\r\n";
}

// The snapshot is parked in f.model so that the returned pointer outlives this function. The next
// call replaces it, so use a result before asking for another. Returns null when no record has the
// id.
const Record* stored(EngineFixture& f, std::string_view messageId) {
    f.model = f.store->snapshot();
    for (const auto& r : f.model->records)
        if (r.message.messageId == messageId) return &r;
    return nullptr;
}

// Collects the UID values in file order. The marker includes the preceding line break, so it
// matches only at the start of a line, and is 6 characters long. With a marker at 100 and the next
// line break at 123, the value starts at 106 and has 123 - 100 - 6 = 17 characters, the length of
// "on-due@quellhafen".
std::vector<std::string> uids(const std::string& ics) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = ics.find("\r\nUID:", at)) != std::string::npos; at += 6)
        out.push_back(ics.substr(at + 6, ics.find("\r\n", at + 6) - at - 6));
    return out;
}

} // namespace

TEST(SenderRules, SetRuleAppliesToNewMailUntilRemoved) {
    EngineFixture f(model());
    // The rule is keyed by the bare address in lower case; the display name is dropped.
    ASSERT_TRUE(f.engine->setSenderArea(f.token, "Reisebüro <Info@Reise.Example>", "reisen"));
    EXPECT_EQ(f.store->snapshot()->senderAreas, (SenderAreas{{"info@reise.example", "reisen"}}));
    EXPECT_NE(
        testing::readFile(f.dir / "state.json").find(R"("senderAreas":{"info@reise.example":"reisen"})"),
        std::string::npos);
    // Setting it again replaces the area; stored records keep theirs.
    ASSERT_TRUE(f.engine->setSenderArea(f.token, "info@reise.example", "beruf"));
    ASSERT_TRUE(f.engine->setSenderArea(f.token, "anna@example.org", "finanzen"));
    for (const auto& r : f.store->snapshot()->records)
        EXPECT_EQ(r.area, "") << r.id;
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>(3, "changed null"));

    // Both senders share a domain, but only the first matches the rule, which shows that the whole
    // address is compared. Its different case must not matter.
    testing::writeFile(f.dir / "a.eml", mail("a@reise", "Reisebüro <INFO@reise.example>"));
    testing::writeFile(f.dir / "b.eml", mail("b@other", "Other <other@reise.example>"));
    ASSERT_TRUE(f.engine->importPaths(f.token, {(f.dir / "a.eml").string(), (f.dir / "b.eml").string()}));
    ASSERT_NE(stored(f, "a@reise"), nullptr);
    EXPECT_EQ(stored(f, "a@reise")->area, "beruf");
    EXPECT_EQ(stored(f, "b@other")->area, "");

    ASSERT_TRUE(f.engine->removeSenderArea(f.token, "Info@Reise.example"));
    EXPECT_EQ(f.store->snapshot()->senderAreas, (SenderAreas{{"anna@example.org", "finanzen"}}));
    // Drops the events of the import and the removal, so the check below sees only the calls that
    // remove nothing.
    f.takeEvents();
    // Removing a rule that is not there writes nothing and sends nothing.
    const std::string before = testing::readFile(f.dir / "state.json");
    // Text that is no address at all counts as a rule that is not there, so the call succeeds,
    // whereas setSenderArea refuses such a sender.
    for (const char* sender : {"info@reise.example", "nobody@example.org", "", "kein Absender"})
        EXPECT_TRUE(f.engine->removeSenderArea(f.token, sender)) << sender;
    EXPECT_EQ(testing::readFile(f.dir / "state.json"), before);
    EXPECT_TRUE(f.takeEvents().empty());

    testing::writeFile(f.dir / "c.eml", mail("c@reise", "info@reise.example"));
    ASSERT_TRUE(f.engine->importPaths(f.token, {(f.dir / "c.eml").string()}));
    EXPECT_EQ(stored(f, "c@reise")->area, "");
}

TEST(SenderRules, BadRulesChangeNothingAndSendNoEvent) {
    EngineFixture f(model());
    const std::string before = testing::readFile(f.dir / "state.json");
    // Each row has one bad half beside a good one, so the refusal has a single cause. An empty
    // area is refused here, although updateRecord takes it to clear a record's area.
    struct Case {
        const char* sender;
        const char* area;
    } cases[] = {
        {"", "beruf"},
        {"Anna Weber", "beruf"},
        {"anna weber@example.org", "beruf"},
        {"anna..weber@example.org", "beruf"},
        {"\"anna\"@example.org", "beruf"},
        {"anna@example.org", ""},
        {"anna@example.org", "Beruf"},
        {"anna@example.org", "sonstiges"},
    };
    for (const auto& c : cases) {
        auto st = f.engine->setSenderArea(f.token, c.sender, c.area);
        ASSERT_FALSE(st) << c.sender << " " << c.area;
        EXPECT_EQ(st.error().replyCode(), "bad_request") << c.sender << " " << c.area;
    }
    f.token.cancel();
    auto ended = f.engine->setSenderArea(f.token, "anna@example.org", "beruf");
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().replyCode(), "timeout");
    EXPECT_EQ(testing::readFile(f.dir / "state.json"), before);
    EXPECT_TRUE(f.takeEvents().empty());
}

TEST(SenderRules, LimitRefusesNewRulesButNotChangesOfKnownOnes) {
    Model m = model();
    // Fills the rules exactly to the limit. The addresses s7 and s8 used below exist only while
    // the limit is at least 9.
    for (std::size_t i = 0; i < kMaxSenderAreas; ++i)
        m.senderAreas.emplace("s" + std::to_string(i) + "@example.org", "beruf");
    EngineFixture f(m);
    auto st = f.engine->setSenderArea(f.token, "new@example.org", "beruf");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().replyCode(), "bad_request");
    EXPECT_TRUE(f.engine->setSenderArea(f.token, "s7@example.org", "reisen"));
    // Removing one rule frees a place, so the address refused above is now accepted and the count
    // is back at the limit.
    EXPECT_TRUE(f.engine->removeSenderArea(f.token, "s8@example.org"));
    EXPECT_TRUE(f.engine->setSenderArea(f.token, "new@example.org", "beruf"));
    EXPECT_EQ(f.store->snapshot()->senderAreas.size(), kMaxSenderAreas);
}

TEST(CalendarExport, ChoosesShownDeadlines) {
    EngineFixture f(model());
    f.nowSeconds = 1766054096; // 2025-12-18T10:34:56Z
    auto all = f.engine->exportCalendar(std::nullopt);
    ASSERT_TRUE(all);
    // Open deadlines of shown records, in store order: not the signed-out
    // account's, not the done one, not the one without a deadline.
    EXPECT_EQ(all->count, 2);
    EXPECT_EQ(uids(all->ics), (std::vector<std::string>{"on-due@quellhafen", "import-due@quellhafen"}));
    EXPECT_NE(all->ics.find("\r\nDTSTAMP:20251218T103456Z\r\n"), std::string::npos);

    // Chosen records come in the order asked, done or not, each once.
    auto chosen = f.engine->exportCalendar(std::vector<std::string>{"import-due", "done-due", "import-due"});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->count, 2);
    EXPECT_EQ(uids(chosen->ics), (std::vector<std::string>{"import-due@quellhafen", "done-due@quellhafen"}));
    // An empty list asks for no records and succeeds with none, unlike nullopt, which asks for all
    // open deadlines.
    auto none = f.engine->exportCalendar(std::vector<std::string>{});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count, 0);

    // The valid "on-due" comes first each time, so one unusable id fails the whole export instead
    // of being skipped. A shown record without a deadline gets the same code as an unknown one.
    for (const char* id : {"open", "off-due", "nope"}) {
        auto failed = f.engine->exportCalendar(std::vector<std::string>{"on-due", id});
        ASSERT_FALSE(failed) << id;
        EXPECT_EQ(failed.error().replyCode(), "record_missing") << id;
    }
    EXPECT_TRUE(f.takeEvents().empty());
}

} // namespace qh
