// The bounds of core/frame/internal/largest_reply.hpp against the real encoders: a
// full store of worst-case records, every text member at its limit and made
// of characters the JSON writer escapes to six bytes each, written as a state
// file, read back, and served as a `state` reply by the built core.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/analysis/internal/rule_tables.hpp"
#include "core/frame/internal/largest_reply.hpp"
#include "core/model/calendar_file.hpp"
#include "core/model/model.hpp"
#include "core/model/sender_address.hpp"
#include "core/store/store.hpp"
#include "tests/support/core_process.hpp"

namespace qh {

using testing::CoreProcess;
using testing::TempDir;

namespace {

// `bytes` bytes of the characters the writer escapes most.
std::string hostile(std::size_t bytes, std::size_t salt = 0) {
    // The salt only shifts where the cycle of three characters starts: hostile(4, 1) gives ">&<>",
    // hostile(4, 0) gives "<>&<". Neighbouring records thus hold different texts of the same
    // length.
    static constexpr std::string_view kEscaped = "<>&";
    std::string out(bytes, '<');
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = kEscaped[(i + salt) % kEscaped.size()];
    return out;
}

// The decimal digits of n, filled up with zeros on the left to exactly kIdBytes characters, so
// different numbers give different ids. A number with more digits than kIdBytes would make the
// unsigned subtraction wrap.
std::string hexId(std::size_t n) {
    std::string id = std::to_string(n);
    return std::string(largest::kIdBytes - id.size(), '0') + id;
}

Account worstAccount(std::size_t i) {
    Account a;
    a.imapServer = hostile(largest::kMaxHostBytes);
    a.imapPort = 993;
    a.imapUsername = hostile(kMaxLoginBytes);
    a.imapPreset = "mailbox";
    a.id = hexId(i);
    a.provider = "imap";
    a.email = hostile(kMaxAddressBytes);
    a.label = hostile(kAppleLabelLimit);
    a.active = false; // no synchronisation pass: the store stays as written
    a.last = Instant{};
    a.error = "auth_failed";
    a.sourceId = hostile(kMaxAppleIdBytes);
    // The largest values have the longest decimal forms: 20 digits here, and 10 for each half of
    // the cursor.
    a.revision = UINT64_MAX;
    a.cursor = {UINT32_MAX, UINT32_MAX};
    a.limited = true;
    return a;
}

// The index goes into the id and is also the salt of the hostile texts, so the records differ
// while each text keeps its full length.
Record worstRecord(std::size_t i) {
    Record r;
    r.id = hexId(i);
    r.account = std::string(kImportAccount); // always visible in the snapshot
    // Half keep a mailbox's localId, half an imported file's source.
    if (i % 2 == 0) {
        r.message.localId = hostile(kLocalIdLimit, i);
    } else {
        r.sourcePath = hostile(kSourcePathLimit, i);
        r.sourceOffset = UINT64_MAX;
    }
    r.message.messageId = hostile(kMessageIdLimit, i);
    r.message.subject = hostile(kSubjectLimit, i);
    r.message.sender = hostile(kSenderLimit, i);
    r.message.date = "2026-12-01T10:00:00Z";
    r.message.sentDate = "2026-12-01T10:00:00Z";
    r.message.partial = true;
    r.brief = {"versicherung",
               hostile(kSummaryLimit, i),
               hostile(kExcerptLimit, i),
               hostile(largest::kMaxActionBytes, i),
               hostile(kEvidenceLimit, i),
               "2026-12-24",
               "routine"};
    r.area = "versicherung";
    r.done = true;
    return r;
}

// Fills the accounts, the records and the sender rules up to their count limits, so that the sizes
// measured below are those of a full store.
Model worstModel() {
    Model m;
    for (std::size_t i = 0; i < kMaxAccounts; ++i)
        m.accounts.push_back(worstAccount(i));
    for (std::size_t i = 0; i < kMaxRecords; ++i)
        m.records.push_back(worstRecord(i));
    // Sender rules with the longest address and area.
    for (std::size_t i = 0; i < kMaxSenderAreas; ++i) {
        // The number in front keeps the addresses apart. With the padding alone all keys would be
        // equal, and the map would hold a single rule instead of kMaxSenderAreas.
        const std::string local = hexId(i) + "@";
        m.senderAreas.emplace(local + std::string(kMaxSenderAddressBytes - local.size(), 'd'),
                              "versicherung");
    }
    m.notifications = false;
    m.noticeDay = "2026-12-24";
    return m;
}

} // namespace

// The limits for actions and presets are constants, while the texts themselves come from the rule
// tables and the preset list. A longer text added there fails here instead of quietly exceeding
// the computed bounds.
TEST(LargestReply, FixedTextsStayWithinTheirBounds) {
    auto rules = compileRuleTables();
    ASSERT_TRUE(rules);
    for (const auto& rule : (*rules)->actionRules)
        EXPECT_LE(rule.action.size(), largest::kMaxActionBytes);
    for (std::string_view action : {kDeadlineAction, kSecurityAction, kUrgentAction})
        EXPECT_LE(action.size(), largest::kMaxActionBytes);
    // The list is encoded as a whole because its bound must also cover the brackets, quotes,
    // commas and member names around the texts.
    JsonWriter w;
    w.beginArray();
    for (const auto& p : imapPresets()) {
        w.beginObject().member("id", p.id).member("label", p.label).member("server", p.server).endObject();
        EXPECT_LE(p.id.size(), largest::kMaxPresetIdBytes);
        EXPECT_LE(p.label.size(), largest::kMaxPresetLabelBytes);
    }
    w.endArray();
    EXPECT_LE(w.take().size(), largest::kPresetListBytes);
}

TEST(LargestReply, WorstCaseStoreIsReadBackAndServedWithinTheBounds) {
    TempDir dir;
    const auto stateFile = dir / "state.json";
    const std::string text = encodeModel(worstModel());
    // The bound is tight enough to mean something, and holds.
    EXPECT_GT(text.size(), largest::kStateFileBytes * 9 / 10);
    EXPECT_LE(text.size(), largest::kStateFileBytes);
    ASSERT_TRUE(writeFileAtomically(stateFile, text).status);

    // The core reads it back (else it would end with "storage") and serves it.
    auto core = CoreProcess::withState(stateFile);
    EXPECT_EQ(core.readLine(std::chrono::seconds(60)), R"({"event":"ready","data":null})");
    // The id is the largest 64-bit number. The reply repeats it, so its 20 digits count towards
    // the size measured below.
    core.send(R"({"id":18446744073709551615,"action":"state"})");
    std::optional<std::string> reply;
    // Skips events that the core may send before its reply, since these don't begin with an id.
    // The loop also stops when no line comes within the limit, and the assertion after it reports
    // that.
    while ((reply = core.readLine(std::chrono::seconds(60))) && !reply->starts_with(R"({"id":)")) {
    }
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->starts_with(R"({"id":18446744073709551615,"ok":true,"data":{"imapPresets":)"));
    // The lower check fails if the reply loses a large part of its content, in which case the
    // upper bound would hold without proving anything.
    EXPECT_GT(reply->size(), largest::kStateReplyBytes * 9 / 10);
    EXPECT_LE(reply->size(), largest::kStateReplyBytes);
    EXPECT_LE(reply->size(), limits::kMaxCoreLineBytes);
    // The end of its input is what makes the core finish, and it must do so with status 0.
    core.closeInput();
    EXPECT_EQ(core.wait(), 0);
}

TEST(LargestReply, CalendarOfEveryWorstCaseRecordStaysWithinTheBound) {
    const Model m = worstModel();
    // The first set grows in the JSON writer. The second grows twice: iCalendar text puts a
    // backslash before each of these characters, and JSON then doubles every backslash, so a comma
    // takes three bytes in the reply.
    for (const char* escaped : {"<>&", ",;\\"}) {
        // A fresh copy for each set, as the loop below overwrites the texts in place and keeps
        // their lengths. The pointers stay valid because this vector doesn't grow after they are
        // taken.
        std::vector<Record> texts(m.records.begin(), m.records.end());
        std::vector<const Record*> pointers;
        for (Record& r : texts) {
            for (std::string* text : {&r.message.subject, &r.message.sender, &r.brief.evidence})
                for (std::size_t i = 0; i < text->size(); ++i)
                    (*text)[i] = escaped[i % std::char_traits<char>::length(escaped)];
            pointers.push_back(&r);
        }
        const CalendarFile file = calendarFile(pointers, Instant::fromUnix(0));
        // Each record must have become an entry. If some were left out, the size check would pass
        // on a smaller calendar.
        ASSERT_EQ(file.count, static_cast<std::int64_t>(kMaxRecords));
        JsonWriter w;
        // Rebuilds the envelope of a reply by hand around the calendar text, again with the
        // longest id, because the bound applies to the whole line.
        w.beginObject()
            .member("id", UINT64_MAX)
            .member("ok", true)
            .key("data")
            .beginObject()
            .member("ics", file.text)
            .member("count", file.count)
            .endObject()
            .endObject();
        EXPECT_LE(w.text().size(), largest::kCalendarReplyBytes) << escaped;
    }
}

} // namespace qh
