/*
 * Pins the JSON form of accounts, records, the whole model and the snapshot sent as state reply.
 * Values go through writeJson into a JsonWriter; for reading, the text goes through json::parse
 * and then readJson, which fills a fresh object and reports success. Comparisons with literal text
 * fix the order of members and which are left out at their defaults, so a new or moved member
 * shows up here. Round trips compare whole accounts and records, so a member known to only one of
 * the two directions is noticed once a test sets it.
 */
#include <gtest/gtest.h>

#include "core/model/model.hpp"

namespace qh {

TEST(ModelJson, AccountOmitsEmptyMembersAndKeepsOrder) {
    // Server, port, error and the flags sessionOnly and limited vanish when unset, while active,
    // last, revision and cursor are written even at their defaults. A default Instant prints as
    // the first day of year 1.
    Account a;
    a.id = "abc";
    a.provider = "gmx";
    a.email = "a@gmx.de";
    a.label = "GMX";
    JsonWriter w;
    writeJson(w, a);
    EXPECT_EQ(w.text(), R"({"id":"abc","provider":"gmx","email":"a@gmx.de","label":"GMX","active":false,)"
                        R"("last":"0001-01-01T00:00:00Z","revision":0,"cursor":{"validity":0,"uid":0}})");
    a.imapServer = "imap.example.org";
    a.imapPort = 993;
    a.sessionOnly = true;
    a.error = "timeout";
    a.limited = true;
    JsonWriter w2;
    writeJson(w2, a);
    // A position of 0 means that the text starts with these members: they come before the id when
    // present.
    EXPECT_EQ(w2.text().find(R"({"imapServer":"imap.example.org","imapPort":993,"sessionOnly":true,"id")"),
              0u);
    EXPECT_NE(w2.text().find(R"("error":"timeout","revision":0)"), std::string::npos);
    EXPECT_NE(w2.text().find(R"("limited":true})"), std::string::npos);
}

TEST(ModelJson, RecordFlattensMessageAndBrief) {
    Record r;
    r.id = "r1";
    r.account = "import";
    r.message.subject = "<Hallo>";
    r.message.sender = "x";
    r.message.date = "2025-01-01T00:00:00Z";
    r.brief.category = "privat";
    r.brief.summary = "s";
    r.brief.status = "info";
    r.done = true;
    JsonWriter w;
    writeJson(w, r);
    EXPECT_EQ(
        w.text(),
        R"({"id":"r1","account":"import","subject":"\u003cHallo\u003e","sender":"x",)"
        R"("date":"2025-01-01T00:00:00Z","category":"privat","summary":"s","status":"info","done":true})");
}

TEST(ModelJson, RoundTripAndCaseInsensitiveRead) {
    Model m;
    Account a;
    a.id = "a1";
    a.provider = "imap";
    a.imapPort = 143;
    // The time has a part below the second, which the text form must keep for the accounts to
    // compare equal.
    a.last = Instant::fromUnix(1700000000, 123000000);
    a.revision = 7;
    a.cursor = {42, 99};
    m.accounts.push_back(a);
    Record r;
    r.id = "r1";
    r.account = "a1";
    r.message.partial = true;
    r.brief.deadline = "2025-03-15";
    r.area = "finanzen";
    m.records.push_back(r);
    JsonWriter w;
    writeJson(w, m);
    auto parsed = json::parse(w.text());
    ASSERT_TRUE(parsed);
    Model back;
    // Reads into a default object, so a member that was not written must come back as its default.
    ASSERT_TRUE(readJson(*parsed, back));
    ASSERT_EQ(back.accounts.size(), 1u);
    EXPECT_EQ(back.accounts[0], a);
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.records[0], r);

    // Member names match whatever their case, and an unknown member is skipped with all it holds
    // instead of failing the read.
    auto mixed = json::parse(R"({"VERSION":1,"Accounts":[{"ID":"x","Cursor":{"UID":5}}],"unknown":[1,2]})");
    Model m2;
    ASSERT_TRUE(readJson(*mixed, m2));
    EXPECT_EQ(m2.accounts.at(0).id, "x");
    EXPECT_EQ(m2.accounts.at(0).cursor.uid, 5u);
}

// An imported record's way back to its file: written last, left out when
// empty, and a state file of an older version without them still reads.
TEST(ModelJson, RecordSourceMembers) {
    Record r;
    r.id = "r1";
    r.account = "import";
    r.done = true;
    r.sourcePath = "/home/anna/Archiv.mbox";
    // More than 32 bits can hold (4294967295), so an offset narrowed on the way would not come
    // back equal.
    r.sourceOffset = 123456789012;
    JsonWriter w;
    writeJson(w, r);
    EXPECT_TRUE(w.text().ends_with(
        R"("done":true,"sourcePath":"/home/anna/Archiv.mbox","sourceOffset":123456789012})"))
        << w.text();
    auto parsed = json::parse(w.text());
    ASSERT_TRUE(parsed);
    Record back;
    ASSERT_TRUE(readJson(*parsed, back));
    EXPECT_EQ(back, r);

    // With an empty path and offset 0 neither member may appear, which the search for their common
    // beginning "source" checks.
    r.sourcePath.clear();
    r.sourceOffset = 0;
    JsonWriter empty;
    writeJson(empty, r);
    EXPECT_EQ(empty.text().find("source"), std::string::npos) << empty.text();

    // Members missing from the text leave the defaults, an empty path and offset 0.
    auto older = json::parse(R"({"records":[{"id":"r2","account":"import","subject":"s","done":true}]})");
    ASSERT_TRUE(older);
    Model m;
    ASSERT_TRUE(readJson(*older, m));
    ASSERT_EQ(m.records.size(), 1u);
    EXPECT_EQ(m.records[0].sourcePath, "");
    EXPECT_EQ(m.records[0].sourceOffset, 0u);
    EXPECT_TRUE(m.records[0].done);

    // A present member of the wrong kind fails the read and isn't replaced by its default. The
    // offset takes neither a number in quotes nor a negative one.
    for (const char* wrong : {R"({"id":"r","sourcePath":7})", R"({"id":"r","sourceOffset":"12"})",
                              R"({"id":"r","sourceOffset":-1})"}) {
        auto bad = json::parse(wrong);
        ASSERT_TRUE(bad) << wrong;
        Record out;
        EXPECT_FALSE(readJson(*bad, out)) << wrong;
    }
}

TEST(ModelJson, TypeMismatchesFail) {
    // Each text is valid JSON, so the failure has to come from readJson. 4294967296 is 2^32, one
    // more than a 32-bit uid can hold, and the last text has an array where the model's object
    // belongs.
    for (const char* bad :
         {R"({"version":"1"})", R"({"accounts":{}})", R"({"accounts":[{"active":"yes"}]})",
          R"({"accounts":[{"last":"yesterday"}]})", R"({"accounts":[{"cursor":{"uid":-1}}]})",
          R"({"accounts":[{"cursor":{"uid":4294967296}}]})", R"({"records":[5]})", R"([])"}) {
        auto v = json::parse(bad);
        ASSERT_TRUE(v);
        Model m;
        EXPECT_FALSE(readJson(*v, m)) << bad;
    }
}

TEST(ModelJson, NoticeMembersAreWrittenOnlyWhenNotDefault) {
    // A new writer for each call keeps one model's text from running into the next.
    auto encode = [](const Model& m) {
        JsonWriter w;
        writeJson(w, m);
        return w.take();
    };
    Model m;
    // Notifications are on by default, so a state file without the member means on; only "off" is
    // written.
    EXPECT_EQ(encode(m), R"({"version":1,"accounts":[],"records":[]})");
    m.notifications = false;
    m.noticeDay = "2025-03-13";
    EXPECT_EQ(encode(m),
              R"({"version":1,"accounts":[],"records":[],"notifications":false,"noticeDay":"2025-03-13"})");

    // The state reply always says whether notices are on.
    for (const bool on : {true, false}) {
        // The snapshot takes the model through a shared pointer, so its members are set before it
        // is handed over.
        auto model = std::make_shared<Model>();
        model->notifications = on;
        model->noticeDay = "2025-03-13";
        Snapshot snap;
        snap.model = model;
        JsonWriter w;
        writeJson(w, snap);
        const std::string text = w.take();
        // Unlike the state file, the reply names the setting even when it is on, and it has
        // senderAreas even when empty.
        EXPECT_TRUE(text.ends_with(std::string(R"("senderAreas":{},"notifications":)") +
                                   (on ? "true" : "false") + R"(,"syncing":false})"))
            << text;
        // The day of the last notice belongs to the state file and must not get into the reply.
        EXPECT_EQ(text.find("noticeDay"), std::string::npos);
    }
}

TEST(ModelJson, NoticeMembersAreReadWithTheirDefaults) {
    // Null counts as missing and leaves the default. A string that is no plain calendar day is
    // dropped while the read succeeds, but a value of the wrong JSON type, such as "false" in
    // quotes or 0, fails it.
    struct Case {
        const char* text;
        bool ok;
        bool notifications;
        const char* noticeDay;
    } cases[] = {
        {R"({})", true, true, ""},
        {R"({"notifications":null,"noticeDay":null})", true, true, ""},
        {R"({"Notifications":false,"NOTICEDAY":"2025-03-13"})", true, false, "2025-03-13"},
        {R"({"notifications":true,"noticeDay":"2024-02-29"})", true, true, "2024-02-29"},
        // A day that no version writes is dropped rather than kept.
        {R"({"noticeDay":"2025-02-29"})", true, true, ""},
        {R"({"noticeDay":"13.03.2025"})", true, true, ""},
        {R"({"noticeDay":"2025-03-13T08:00:00Z"})", true, true, ""},
        {R"({"notifications":"false"})", false, true, ""},
        {R"({"notifications":0})", false, true, ""},
        {R"({"noticeDay":20250313})", false, true, ""},
    };
    for (const Case& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        Model m;
        EXPECT_EQ(readJson(*v, m).has_value(), c.ok) << c.text;
        // After a failed read the model's members are not looked at, so the last two columns of
        // those rows have no effect.
        if (!c.ok) continue;
        EXPECT_EQ(m.notifications, c.notifications) << c.text;
        EXPECT_EQ(m.noticeDay, c.noticeDay) << c.text;
    }
}

} // namespace qh
