/*
 * Checks how batches of messages become stored records: each message gets a key, repeats and
 * already known ones are skipped, and the rest are analysed, cleaned, sorted newest first and cut
 * to the cap. The tests build messages from one template, insert them into a Model that starts
 * empty and compare counts, order and fields. Batches go in either directly or by way of
 * prepareRecords and insertPreparedRecords, and both routes must end in the same model.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "core/model/text.hpp"
#include "core/store/intake.hpp"

namespace qh {

namespace {

// Compiled on the first call and kept in a static, so the reference stays valid for the whole run
// and later tests do not compile again.
const RuleTables& rules() {
    static const auto tables = compileRuleTables();
    return **tables;
}

// The body carries a German date, 15.03.2025, which the analysis must turn into the deadline
// 2025-03-15. localId and sentDate keep their defaults, so an empty messageId leaves the content
// as the only source of a key.
Message message(std::string messageId, std::string date, std::string subject = "Hallo") {
    Message m;
    m.messageId = std::move(messageId);
    m.date = std::move(date);
    m.subject = std::move(subject);
    m.sender = "Anna <anna@example.org>";
    m.body = "Bitte bestätigen Sie den Termin bis zum 15.03.2025.";
    return m;
}

std::vector<std::string> ids(const Model& m) {
    std::vector<std::string> out;
    for (const auto& r : m.records)
        out.push_back(r.message.messageId);
    return out;
}

} // namespace

TEST(Intake, KeysAndIdentifiers) {
    Message a = message("  <x@y>  ", "");
    Message b = message("<x@y>", "");
    EXPECT_EQ(recordId("acc", a), recordId("acc", b));
    EXPECT_NE(recordId("acc", a), recordId("other", a));
    // The length 9 is needed because the NUL would otherwise end the literal after "acc": 3 bytes
    // of account, 1 separator and 5 of the trimmed message id.
    EXPECT_EQ(recordId("acc", a), digest(std::string("acc\0<x@y>", 9)));
    Message local = message("", "");
    local.localId = " 7:42";
    EXPECT_EQ(messageKey(local), " 7:42"); // not trimmed
    Message bare;
    EXPECT_EQ(messageKey(bare), digest(std::string(3, '\0')));
}

TEST(Intake, SkipsKnownAndRepeatedMessagesAndAnalysesTheRest) {
    Model model;
    // The first two ids are equal once trimmed, so three messages give two records. The repeat has
    // the later time, 10:00Z against 09:00Z, yet the first in the batch is the one kept.
    std::vector<Message> batch{message("<1>", "2025-01-02T10:00:00+01:00"),
                               message(" <1> ", "2025-01-02T10:00:00Z"),
                               message("<2>", "2025-01-01T00:00:00Z")};
    EXPECT_EQ(insertRecords(model, "acc", batch, rules()), 2u);
    ASSERT_EQ(model.records.size(), 2u);
    const Record& r = model.records[0];
    EXPECT_EQ(r.account, "acc");
    EXPECT_EQ(r.message.date, "2025-01-02T09:00:00Z");
    EXPECT_EQ(r.message.body, "");
    // The deadline comes from the body, which is stored empty, so the analysis has to run before
    // the body is dropped.
    EXPECT_EQ(r.brief.deadline, "2025-03-15");
    EXPECT_EQ(r.brief.status, "open");
    EXPECT_EQ(r.area, "");
    EXPECT_FALSE(r.done);
    // The same messages again add nothing; to another account they are new.
    EXPECT_EQ(insertRecords(model, "acc", batch, rules()), 0u);
    EXPECT_EQ(insertRecords(model, "other", batch, rules()), 2u);
    EXPECT_EQ(model.records.size(), 4u);
}

TEST(Intake, CleansClipsAndCanonicalises) {
    Model model;
    Message m = message("<m>", "not a date");
    m.subject = "Zeile\teins\n" + std::string(600, 'x');
    m.sender = std::string(400, 's');
    m.localId = std::string(700, 'l');
    m.messageId = std::string(1000, 'i');
    m.sentDate = "1979-06-01T00:00:00Z";
    m.body = std::string(30000, 'b');
    insertRecords(model, "import", {m}, rules());
    const Message& stored = model.records.at(0).message;
    EXPECT_EQ(stored.subject.substr(0, 11), "Zeile eins ");
    EXPECT_EQ(stored.subject.size(), kSubjectLimit);
    EXPECT_EQ(stored.sender.size(), kSenderLimit);
    EXPECT_EQ(stored.localId.size(), kLocalIdLimit);
    EXPECT_EQ(stored.messageId.size(), kMessageIdLimit);
    EXPECT_EQ(stored.date, "");
    EXPECT_EQ(stored.sentDate, "");
    EXPECT_EQ(stored.body, "");
}

TEST(Intake, MessagesWithoutIdentifiersAreKeyedByContent) {
    Model model;
    Message a = message("", "2025-01-01T00:00:00Z");
    Message b = a;
    Message c = a;
    // Only the body differs, so it must be part of the content key: a and b collapse into one
    // record, c becomes the second.
    c.body += " anders";
    EXPECT_EQ(insertRecords(model, "acc", {a, b, c}, rules()), 2u);
}

TEST(Intake, StableNewestFirstOrderAndCap) {
    Model model;
    std::vector<Message> old;
    for (int i = 0; i < 1600; ++i)
        old.push_back(message("<old" + std::to_string(i) + ">", "2020-01-01T00:00:00Z"));
    EXPECT_EQ(insertRecords(model, "acc", old, rules()), 1600u);
    EXPECT_EQ(model.records.front().message.messageId, "<old0>"); // equal dates keep their order

    std::vector<Message> newer;
    for (int i = 0; i < 5; ++i)
        newer.push_back(message("<new" + std::to_string(i) + ">", "2024-01-01T00:00:00Z"));
    newer.push_back(message("<undated>", ""));
    // The return value counts records added before the cap is applied: 6 here, although <undated>
    // is gone from the model afterwards.
    EXPECT_EQ(insertRecords(model, "acc", newer, rules()), 6u);
    ASSERT_EQ(model.records.size(), kMaxRecords);
    const auto order = ids(model);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6),
              (std::vector<std::string>{"<new0>", "<new1>", "<new2>", "<new3>", "<new4>", "<old0>"}));
    // Undated records sort last, so the cap dropped this one again.
    EXPECT_EQ(std::count(order.begin(), order.end(), "<undated>"), 0);

    std::vector<Message> older;
    for (int i = 0; i < 5; ++i)
        older.push_back(message("<older" + std::to_string(i) + ">", "2010-01-01T00:00:00Z"));
    // All 5 are reported as added, yet none survives: 2010 sorts behind the 2020 records that fill
    // the rest of the model.
    EXPECT_EQ(insertRecords(model, "acc", older, rules()), 5u);
    EXPECT_EQ(model.records.size(), kMaxRecords);
    EXPECT_EQ(std::count_if(model.records.begin(), model.records.end(),
                            [](const Record& r) { return r.message.messageId.starts_with("<older"); }),
              0);
}

// Records prepared ahead of the change (analysis outside the store's lock)
// insert exactly as the messages themselves would: same records, order and
// counts, for repeats within the batch, records already known, content-keyed
// messages, undated ones and the cap.
TEST(Intake, PreparedRecordsInsertAsTheirMessagesWould) {
    Message unkeyed = message("", "2025-01-01T00:00:00Z");
    Message unkeyedOther = unkeyed;
    unkeyedOther.body += " anders";
    // Every seventh message, from i = 0 on, is undated: 229 of 1600. Together with <old>, 1601
    // records meet the cap, and the undated ones stand at the end, where it cuts.
    std::vector<Message> many;
    for (int i = 0; i < 1600; ++i)
        many.push_back(message("<m" + std::to_string(i) + ">", i % 7 ? "2021-02-03T04:05:06Z" : ""));
    struct Case {
        std::string name;
        std::vector<Message> before, batch;
    } cases[] = {
        {"repeats",
         {},
         {message("<1>", "2025-01-02T10:00:00+01:00"), message(" <1> ", "x"), message("<2>", "")}},
        {"known",
         {message("<1>", "2024-01-01T00:00:00Z")},
         {message("<1>", ""), message("<3>", "2026-01-01T00:00:00Z")}},
        {"content keyed", {unkeyed}, {unkeyed, unkeyedOther, unkeyedOther}},
        {"cap", {message("<old>", "1999-01-01T00:00:00Z")}, many},
    };
    for (const auto& c : cases) {
        Model direct;
        insertRecords(direct, "acc", c.before, rules());
        Model prepared = direct;
        const std::size_t addedDirect = insertRecords(direct, "acc", c.batch, rules());
        const std::size_t addedPrepared =
            insertPreparedRecords(prepared, prepareRecords("acc", c.batch, rules()));
        EXPECT_EQ(addedPrepared, addedDirect) << c.name;
        EXPECT_EQ(prepared.records, direct.records) << c.name;
    }
}

} // namespace qh

namespace qh {

TEST(Intake, SenderRulesPlaceNewRecordsOnly) {
    Model model;
    Message before = message("<old>", "2025-01-01T00:00:00Z");
    ASSERT_EQ(insertRecords(model, "acc", {before}, rules()), 1u);
    // The rule's key is the bare address in lower case. The cases match it whatever their letter
    // case and with or without a display name, but only as a whole: example.org.evil is another
    // domain.
    model.senderAreas = {{"anna@example.org", "beruf"}};

    struct Case {
        const char* sender;
        const char* area;
    } cases[] = {
        {"Anna <ANNA@Example.org>", "beruf"},
        {"anna@example.org", "beruf"},
        {"Anna <anna@example.org.evil>", ""},
        {"Anna", ""},
        {"", ""},
    };
    std::vector<Message> batch;
    for (const auto& c : cases) {
        batch.push_back(message(std::string("<") + c.sender + ">", "2025-02-01T00:00:00Z"));
        batch.back().sender = c.sender;
    }
    // The suffix gives the second batch ids of its own; otherwise its messages would be skipped as
    // known.
    std::vector<Message> prepared = batch;
    for (Message& m : prepared)
        m.messageId += "-prepared";
    ASSERT_EQ(insertRecords(model, "acc", batch, rules()), std::size(cases));
    // prepareRecords is not given the model and so cannot see senderAreas; the area has to be set
    // on insertion.
    ASSERT_EQ(insertPreparedRecords(model, prepareRecords("acc", prepared, rules())), std::size(cases));

    for (const auto& c : cases)
        for (const std::string suffix : {"", "-prepared"}) {
            const std::string id = std::string("<") + c.sender + ">" + suffix;
            const auto r = std::find_if(model.records.begin(), model.records.end(),
                                        [&](const Record& x) { return x.message.messageId == id; });
            ASSERT_NE(r, model.records.end()) << id;
            EXPECT_EQ(r->area, c.area) << id;
        }
    // The record stored before the rule keeps its area.
    EXPECT_EQ(model.records.back().message.messageId, "<old>");
    EXPECT_EQ(model.records.back().area, "");
}

} // namespace qh
