/*
 * Exercises editing records, removing imported ones and building the engine's snapshot. Tests hand
 * a Model to EngineFixture, call the engine, then compare the store's snapshot, the text of
 * state.json and the events sent. An accepted change sends one "changed null" per call, while a
 * refused or cancelled call must leave the file and the event list as they were. takeEvents
 * empties the list, so a later check covers only what happened since.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.hpp"

namespace qh {

using testing::EngineFixture;

namespace {

// One record per kind of owner: an active account, a signed-out one, the literal "import", and
// "gone", which has no Account either but does not count as an import. Order matters, because a
// test below takes records[2] as the imported one.
Model modelWithRecords() {
    Model m;
    Account active;
    active.id = "on";
    active.active = true;
    Account signedOut;
    signedOut.id = "off";
    m.accounts = {active, signedOut};
    for (const char* owner : {"on", "off", "import", "gone"}) {
        Record r;
        r.id = std::string("rec-") + owner;
        r.account = owner;
        r.brief.category = "privat";
        m.records.push_back(r);
    }
    return m;
}

// The id must exist, since the iterator is dereferenced without a check against end(). The
// reference points into the model passed in, so callers use it within the expression that takes
// the snapshot.
const Record& find(const Model& m, const std::string& id) {
    return *std::find_if(m.records.begin(), m.records.end(), [&](const Record& r) { return r.id == id; });
}

} // namespace

TEST(RecordEditing, MarkAndAreaOnVisibleRecords) {
    EngineFixture f(modelWithRecords());
    ASSERT_TRUE(f.engine->updateRecord(f.token, "rec-on", "mark", "", true));
    EXPECT_TRUE(find(*f.store->snapshot(), "rec-on").done);
    EXPECT_NE(testing::readFile(f.dir / "state.json").find(R"("done":true)"), std::string::npos);
    ASSERT_TRUE(f.engine->updateRecord(f.token, "rec-on", "mark", "", false));
    EXPECT_FALSE(find(*f.store->snapshot(), "rec-on").done);
    // Unmarking drops the key instead of writing false, so the search is for the key alone and
    // covers the whole file.
    EXPECT_EQ(testing::readFile(f.dir / "state.json").find(R"("done")"), std::string::npos);

    // Imported records can be edited although no Account has the id "import". The area is kept
    // beside brief.category, which stays "privat"; an empty area is accepted and clears the
    // earlier choice.
    ASSERT_TRUE(f.engine->updateRecord(f.token, "rec-import", "area", "finanzen", false));
    EXPECT_EQ(find(*f.store->snapshot(), "rec-import").area, "finanzen");
    EXPECT_EQ(find(*f.store->snapshot(), "rec-import").brief.category, "privat");
    ASSERT_TRUE(f.engine->updateRecord(f.token, "rec-import", "area", "", false));
    EXPECT_EQ(find(*f.store->snapshot(), "rec-import").area, "");
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>(4, "changed null"));
}

TEST(RecordEditing, FailuresChangeNothingAndSendNoEvent) {
    EngineFixture f(modelWithRecords());
    const std::string before = testing::readFile(f.dir / "state.json");
    // The last row combines an unknown id with a bad area and expects record_missing, so the
    // missing record takes precedence. "Finanzen" fails where "finanzen" passes above, so case
    // counts.
    struct Case {
        const char* id;
        const char* action;
        const char* area;
        const char* code;
    } cases[] = {
        {"nope", "mark", "", "record_missing"},
        {"rec-off", "mark", "", "record_missing"},  // signed-out account
        {"rec-gone", "mark", "", "record_missing"}, // account no longer exists
        {"rec-on", "area", "Finanzen", "bad_request"},
        {"rec-on", "area", "sonstiges", "bad_request"},
        {"nope", "area", "sonstiges", "record_missing"},
    };
    for (const auto& c : cases) {
        auto st = f.engine->updateRecord(f.token, c.id, c.action, c.area, true);
        ASSERT_FALSE(st) << c.id << " " << c.area;
        EXPECT_EQ(st.error().replyCode(), c.code) << c.id << " " << c.area;
    }
    EXPECT_EQ(testing::readFile(f.dir / "state.json"), before);
    EXPECT_TRUE(f.takeEvents().empty());
}

TEST(RecordEditing, EndedTokenStoresNothingAndSendsNoEvent) {
    EngineFixture f(modelWithRecords());
    const std::string before = testing::readFile(f.dir / "state.json");
    // The update below goes through with a running token in the first test, so the timeout comes
    // from this cancel.
    f.token.cancel();
    auto st = f.engine->updateRecord(f.token, "rec-on", "mark", "", true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().replyCode(), "timeout");

    testing::writeFile(f.dir / "one.eml", "Subject: Rechnung\r\nMessage-ID: <a@example.org>\r\n\r\nText\r\n");
    auto imported = f.engine->importPaths(f.token, {(f.dir / "one.eml").string()});
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().replyCode(), "timeout");

    EXPECT_EQ(testing::readFile(f.dir / "state.json"), before);
    EXPECT_TRUE(f.takeEvents().empty());

    // The same calls with a live token go through.
    const CancelToken live;
    EXPECT_TRUE(f.engine->updateRecord(live, "rec-on", "mark", "", true));
    imported = f.engine->importPaths(live, {(f.dir / "one.eml").string()});
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->added, 1);
}

TEST(ImportRemoval, RemovesOnlyImportedRecordsInOneChange) {
    Model m = modelWithRecords();
    // Only the id differs, so the copy still belongs to "import". With two records to remove, the
    // count of 2 is distinct from the single event expected.
    Record second = m.records[2];
    second.id = "rec-import-2";
    m.records.push_back(second);
    EngineFixture f(m);
    auto removed = f.engine->removeImported(f.token);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 2);
    std::vector<std::string> left;
    for (const Record& r : f.store->snapshot()->records)
        left.push_back(r.id);
    // rec-gone stays, because removal goes by the owner "import" and not by whether an account
    // exists.
    EXPECT_EQ(left, (std::vector<std::string>{"rec-on", "rec-off", "rec-gone"}));
    EXPECT_EQ(f.store->snapshot()->accounts.size(), 2u);
    EXPECT_EQ(testing::readFile(f.dir / "state.json").find("import"), std::string::npos);
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"changed null"});

    // Nothing left to remove: no write, no event.
    const auto written = std::filesystem::last_write_time(f.dir / "state.json");
    removed = f.engine->removeImported(f.token);
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 0);
    // The timestamp would also reveal a rewrite with identical text, which comparing contents
    // could not.
    EXPECT_EQ(std::filesystem::last_write_time(f.dir / "state.json"), written);
    EXPECT_TRUE(f.takeEvents().empty());
}

TEST(ImportRemoval, EndedTokenKeepsTheRecords) {
    EngineFixture f(modelWithRecords());
    const std::string before = testing::readFile(f.dir / "state.json");
    f.token.cancel();
    auto removed = f.engine->removeImported(f.token);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().replyCode(), "timeout");
    EXPECT_EQ(testing::readFile(f.dir / "state.json"), before);
    EXPECT_TRUE(f.takeEvents().empty());
}

TEST(EngineSnapshot, ShowsImportAndActiveAccountsOnly) {
    EngineFixture f(modelWithRecords());
    const Snapshot s = f.engine->snapshot();
    EXPECT_EQ(s.model->accounts.size(), 2u);
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0]->id, "rec-on");
    EXPECT_EQ(s.records[1]->id, "rec-import");
    EXPECT_FALSE(s.syncing);
}

} // namespace qh

namespace qh {

TEST(StateReply, CopiesTheRecordsAsLastWrittenAndEqualsAFreshEncoding) {
    EngineFixture f(modelWithRecords());
    const auto encode = [](const Snapshot& s) {
        JsonWriter w;
        writeJson(w, s);
        return w.take();
    };
    EXPECT_EQ(f.engine->snapshot().encoded, nullptr); // nothing written yet
    ASSERT_TRUE(f.engine->updateRecord(f.token, "rec-import", "area", "reisen", false));
    const Snapshot copied = f.engine->snapshot();
    ASSERT_NE(copied.encoded, nullptr);
    Snapshot fresh = copied;
    // With encoded cleared, writeJson has no earlier text to copy and must encode the records
    // anew; both ways have to give the same bytes.
    fresh.encoded = nullptr;
    EXPECT_EQ(encode(copied), encode(fresh));
    EXPECT_NE(encode(copied).find(R"("area":"reisen")"), std::string::npos);
}

} // namespace qh
