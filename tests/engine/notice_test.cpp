// The `notice` events of synchronisation passes (new urgent mail, tomorrow's
// deadlines once a local day) and the switch that turns them off, with the
// fake clock and time zone of the fixture and a real store.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.hpp"

namespace qh {
namespace {

using testing::EngineFixture;

constexpr std::int64_t kDay = 86400;
// 2025-03-13T00:00:00Z.
constexpr std::int64_t kMarch13 = 1741824000;
// Central European time in March.
constexpr int kCet = 3600;

// An active GMX account; `readBefore`: it has been read at least once.
Account mailbox(const std::string& id, bool readBefore) {
    Account a;
    a.id = id;
    a.provider = "gmx";
    a.email = id + "@gmx.de";
    a.active = true;
    a.revision = 1;
    if (readBefore) a.last = Instant::fromUnix(kMarch13 - kDay);
    return a;
}

// A message the analysis rates urgent, or an ordinary one.
Message mail(const std::string& subject, const std::string& date, bool urgent) {
    Message m;
    m.messageId = subject + "@example.org";
    m.subject = subject;
    m.sender = "Hausverwaltung <info@haus.example>";
    m.date = date;
    m.body = urgent ? "Das Wasser läuft gerade in den Keller." : "Die Treppe wird am Montag geputzt.";
    return m;
}

// A stored record with a deadline, shown when `account` is active or "import".
Record due(const std::string& id, const std::string& account, const std::string& deadline) {
    Record r;
    r.id = id;
    r.account = account;
    r.message.subject = "Frist " + id;
    r.message.sender = "Amt <post@amt.example>";
    r.brief.category = "privat";
    r.brief.summary = "Frist";
    r.brief.deadline = deadline;
    r.brief.status = "open";
    return r;
}

// The mailboxes answer with these messages on every read (the password is
// in the keychain).
void serve(EngineFixture& f, const Model& model, std::map<std::string, std::vector<Message>> inboxes) {
    for (const Account& a : model.accounts)
        f.vault.entries[secretKey(a)] = "geheim";
    f.gmx->onRead = [inboxes = std::move(inboxes)](const CancelToken&, std::string_view user, Cursor) {
        InboxBatch batch;
        const auto it = inboxes.find(std::string(user));
        if (it != inboxes.end()) batch.messages = it->second;
        return batch;
    };
}

std::vector<std::string> notices(EngineFixture& f) {
    std::vector<std::string> out;
    for (std::string& event : f.takeEvents())
        if (event.starts_with("notice ")) out.push_back(event.substr(7));
    return out;
}

std::string recordIdOf(EngineFixture& f, const std::string& subject) {
    for (const Record* r : f.engine->snapshot().records)
        if (r->message.subject == subject) return r->id;
    return "";
}

std::string urgentNotice(std::int64_t count, const std::string& id, const std::string& subject) {
    return R"({"kind":"urgent","count":)" + std::to_string(count) + R"(,"id":")" + id + R"(","subject":")" +
           subject + R"("})";
}

std::string deadlineNotice(std::int64_t count, const std::string& subject, const std::string& day) {
    return R"({"kind":"deadlines","count":)" + std::to_string(count) + R"(,"subject":")" + subject +
           R"(","day":")" + day + R"("})";
}

TEST(PassNotices, UrgentNoticeCountsTheNewUrgentRecordsAndNamesTheNewest) {
    Model m = testing::withAccounts({mailbox("a", true)});
    EngineFixture f(m);
    const std::vector<Message> first{mail("Rohrbruch Keller", "2025-03-13T06:00:00Z", true),
                                     mail("Treppenhaus", "2025-03-13T09:00:00Z", false)};
    serve(f, m, {{"a@gmx.de", first}});
    f.engine->syncAll(f.token);
    const std::string keller = recordIdOf(f, "Rohrbruch Keller");
    ASSERT_FALSE(keller.empty());
    // Sent after the pass's "changed", before its end.
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{
                                  "syncing true", "changed null",
                                  "notice " + urgentNotice(1, keller, "Rohrbruch Keller"), "syncing false"}));

    // The next read brings the same mail again and two new urgent ones: only
    // the new ones count, and the newest names the notice.
    std::vector<Message> second = first;
    second.push_back(mail("Wasser Garage", "2025-03-13T07:00:00Z", true));
    second.push_back(mail("Wasser Dach", "2025-03-13T08:00:00Z", true));
    serve(f, m, {{"a@gmx.de", second}});
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f),
              std::vector<std::string>{urgentNotice(2, recordIdOf(f, "Wasser Dach"), "Wasser Dach")});

    // Nothing new: no notice.
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f), std::vector<std::string>{});
}

TEST(PassNotices, AnAccountsFirstReadAndImportsAnnounceNothing) {
    Model m = testing::withAccounts({mailbox("new", false), mailbox("old", true)});
    EngineFixture f(m);
    serve(f, m,
          {{"new@gmx.de", {mail("Alte Warnung", "2025-03-12T06:00:00Z", true)}},
           {"old@gmx.de", {mail("Neue Warnung", "2025-03-10T06:00:00Z", true)}}});
    f.engine->syncAll(f.token);
    // The first read of "new" brings a newer urgent record; it is not counted.
    EXPECT_EQ(notices(f),
              std::vector<std::string>{urgentNotice(1, recordIdOf(f, "Neue Warnung"), "Neue Warnung")});

    // From its second read on, its new mail counts like any other.
    serve(f, m,
          {{"new@gmx.de",
            {mail("Alte Warnung", "2025-03-12T06:00:00Z", true),
             mail("Heizung aus", "2025-03-13T08:00:00Z", true)}}});
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f),
              std::vector<std::string>{urgentNotice(1, recordIdOf(f, "Heizung aus"), "Heizung aus")});

    // An imported urgent message: no notice, neither now nor at the next pass.
    testing::writeFile(f.dir / "import.eml",
                       "From: Nachbar <n@example.org>\r\nSubject: Wasser im Flur\r\n"
                       "Message-ID: <flur@example.org>\r\nDate: Thu, 13 Mar 2025 09:00:00 +0000\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                       "Das Wasser läuft gerade die Treppe hinunter.\r\n");
    auto imported = f.engine->importPaths(f.token, {(f.dir / "import.eml").string()});
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->added, 1);
    ASSERT_EQ(f.engine->snapshot().records.front()->brief.status, "urgent");
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f), std::vector<std::string>{});
}

TEST(PassNotices, DeadlineNoticeOncePerLocalDayFromEightOClock) {
    Model m = testing::withAccounts({mailbox("a", true), mailbox("off", true)});
    m.accounts[1].active = false;
    m.records = {due("r1", "a", "2025-03-14"),       due("done", "a", "2025-03-14"),
                 due("hidden", "off", "2025-03-14"), due("r2", "import", "2025-03-14"),
                 due("later", "a", "2025-03-15"),    due("past", "import", "2025-03-13")};
    m.records[1].done = true;
    EngineFixture f(m);
    f.utcOffset = kCet;
    serve(f, m, {});

    struct Step {
        const char* localTime; // of the pass, in the fixture's zone
        std::int64_t utcSeconds;
        std::vector<std::string> notices;
        const char* noticeDay;
    };
    const std::vector<Step> steps{
        {"13 March 07:59:59", kMarch13 + 7 * 3600 + 3599 - kCet, {}, ""},
        {"13 March 08:00",
         kMarch13 + 8 * 3600 - kCet,
         {deadlineNotice(2, "Frist r1", "2025-03-14")},
         "2025-03-13"},
        {"13 March 18:00", kMarch13 + 18 * 3600 - kCet, {}, "2025-03-13"},
        // Past midnight local time, while UTC still has the 13th: a new day,
        // but before eight.
        {"14 March 00:30", kMarch13 + kDay + 1800 - kCet, {}, "2025-03-13"},
        {"14 March 08:30",
         kMarch13 + kDay + 8 * 3600 + 1800 - kCet,
         {deadlineNotice(1, "Frist later", "2025-03-15")},
         "2025-03-14"},
        {"14 March 09:00", kMarch13 + kDay + 9 * 3600 - kCet, {}, "2025-03-14"},
    };
    for (const Step& step : steps) {
        f.nowSeconds = step.utcSeconds;
        f.engine->syncAll(f.token);
        EXPECT_EQ(notices(f), step.notices) << step.localTime;
        EXPECT_EQ(f.store->snapshot()->noticeDay, step.noticeDay) << step.localTime;
    }
    EXPECT_NE(testing::readFile(f.dir / "state.json").find(R"("noticeDay":"2025-03-14")"), std::string::npos);
}

TEST(PassNotices, WithoutDeadlinesTomorrowTheDayIsStoredAndNothingSent) {
    Model m = testing::withAccounts({mailbox("a", true)});
    m.records = {due("r1", "a", "2025-03-15")};
    EngineFixture f(m);
    serve(f, m, {});
    f.nowSeconds = kMarch13 + 9 * 3600;
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f), std::vector<std::string>{});
    EXPECT_EQ(f.store->snapshot()->noticeDay, "2025-03-13");

    // A deadline for tomorrow that arrives later that day waits for the next day.
    ASSERT_TRUE(f.store->change([](Model& model) -> Status {
        model.records.push_back(due("r2", "a", "2025-03-14"));
        return {};
    }));
    f.advance(3600);
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f), std::vector<std::string>{});
}

TEST(PassNotices, AFailedWriteMarksNoDayAndCountsNothing) {
    Model m = testing::withAccounts({mailbox("a", true)});
    m.records = {due("r1", "a", "2025-03-14")};
    EngineFixture f(m);
    serve(f, m, {{"a@gmx.de", {mail("Rohrbruch", "2025-03-13T09:00:00Z", true)}}});
    f.files.failing = true;
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f), std::vector<std::string>{});
    EXPECT_EQ(f.store->snapshot()->noticeDay, "");

    f.files.failing = false;
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f), (std::vector<std::string>{urgentNotice(1, recordIdOf(f, "Rohrbruch"), "Rohrbruch"),
                                                    deadlineNotice(1, "Frist r1", "2025-03-14")}));
}

TEST(PassNotices, TheSwitchStopsEveryNoticeAndIsStored) {
    Model m = testing::withAccounts({mailbox("a", true)});
    m.records = {due("r1", "a", "2025-03-14")};
    EngineFixture f(m);
    EXPECT_TRUE(f.engine->snapshot().model->notifications);

    ASSERT_TRUE(f.engine->setNotifications(f.token, false));
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"changed null"});
    EXPECT_NE(testing::readFile(f.dir / "state.json").find(R"("notifications":false)"), std::string::npos);
    // Already off: nothing is written (a write would fail) and nothing sent.
    f.files.failing = true;
    EXPECT_TRUE(f.engine->setNotifications(f.token, false));
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{});
    f.files.failing = false;

    serve(f, m, {{"a@gmx.de", {mail("Rohrbruch", "2025-03-13T09:00:00Z", true)}}});
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f), std::vector<std::string>{});
    // The day's deadline notice is not used up while the switch is off.
    EXPECT_EQ(f.store->snapshot()->noticeDay, "");

    ASSERT_TRUE(f.engine->setNotifications(f.token, true));
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"changed null"});
    EXPECT_EQ(testing::readFile(f.dir / "state.json").find("notifications"), std::string::npos);
    serve(
        f, m,
        {{"a@gmx.de",
          {mail("Rohrbruch", "2025-03-13T09:00:00Z", true), mail("Heizung", "2025-03-13T09:30:00Z", true)}}});
    f.engine->syncAll(f.token);
    EXPECT_EQ(notices(f), (std::vector<std::string>{urgentNotice(1, recordIdOf(f, "Heizung"), "Heizung"),
                                                    deadlineNotice(1, "Frist r1", "2025-03-14")}));

    // A request that has ended changes nothing.
    CancelToken ended;
    ended.cancel();
    auto st = f.engine->setNotifications(ended, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().replyCode(), "timeout");
    EXPECT_TRUE(f.store->snapshot()->notifications);
}

} // namespace
} // namespace qh
