// The `notice` events of a synchronisation pass.
#include "core/engine/internal/pass_notices.hpp"

#include "core/analysis/analyzer.hpp"
#include "core/base/json_writer.hpp"
#include "core/engine/internal/shown_records.hpp"

namespace qh {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Counts only the urgent ids that are still shown: with three collected and one since removed, the
// notice says 2. Its id and subject come from the first match in store order, and without a match
// nothing is sent.
void sendUrgent(const std::vector<const Record*>& shown, const std::unordered_set<std::string>& urgent,
                const EventSink& notify) {
    const Record* first = nullptr;
    std::int64_t count = 0;
    for (const Record* record : shown) {
        if (!urgent.contains(record->id)) continue;
        if (first == nullptr) first = record;
        ++count;
    }
    if (first == nullptr) return;
    JsonWriter w;
    w.beginObject()
        .member("kind", "urgent")
        .member("count", count)
        .member("id", first->id)
        .member("subject", first->message.subject)
        .endObject();
    notify("notice", w.text());
}

void sendDeadlines(const std::vector<const Record*>& shown, std::int64_t today, const EventSink& notify) {
    // Deadlines are compared as day texts, so this must have the same format as `brief.deadline`.
    const std::string tomorrow = formatDay(today + 1);
    const Record* first = nullptr;
    std::int64_t count = 0;
    for (const Record* record : shown) {
        if (record->done || record->brief.deadline != tomorrow) continue;
        if (first == nullptr) first = record;
        ++count;
    }
    if (first == nullptr) return;
    JsonWriter w;
    w.beginObject()
        .member("kind", "deadlines")
        .member("count", count)
        .member("subject", first->message.subject)
        .member("day", tomorrow)
        .endObject();
    notify("notice", w.text());
}

} // namespace

LocalDay localDay(Instant t, int utcOffset) {
    const std::int64_t local = t.unixSeconds + utcOffset;
    LocalDay out{local / kSecondsPerDay, local % kSecondsPerDay};
    // Division rounds towards zero, so times before 1970 need a step back: local second -1 gives
    // day 0 and second -1, corrected to day -1 and second 86399.
    if (out.secondsOfDay < 0) {
        out.secondsOfDay += kSecondsPerDay;
        --out.day;
    }
    return out;
}

// Notes which records exist before new ones are inserted, so that afterIntake can tell them apart.
// An account never read before is not counted, so its first read raises no urgent notice.
void PassNotices::beforeIntake(const Model& model, const Account& account) {
    counting_ = model.notifications && !account.last.isZero();
    stored_.clear();
    if (!counting_) return;
    stored_.reserve(model.records.size());
    for (const Record& record : model.records)
        stored_.insert(record.id);
}

// Must see the model after the insertion, within the same store change. The ids stay provisional
// until settle learns whether that change was stored.
void PassNotices::afterIntake(const Model& model, std::string_view accountId) {
    if (counting_)
        for (const Record& record : model.records)
            if (record.account == accountId && record.brief.status == kStatusUrgent &&
                !stored_.contains(record.id))
                changeUrgent_.push_back(record.id);
    counting_ = false;
    stored_.clear();
}

// Claims the deadline notice for the local day, at most once a day and not before the notice hour.
// The day kept in the model stops later passes from claiming it again.
void PassNotices::markDay(Model& model, Instant now, int utcOffset) {
    if (!model.notifications) return;
    const LocalDay local = localDay(now, utcOffset);
    if (local.secondsOfDay < std::int64_t{kDeadlineNoticeHour} * 3600) return;
    std::string today = formatDay(local.day);
    if (today == model.noticeDay) return;
    model.noticeDay = std::move(today);
    changeDay_ = local.day;
}

// Ends one account's store change: its findings join those of the pass if it was stored and are
// dropped otherwise. Either way the provisional state is emptied for the next account.
void PassNotices::settle(bool stored) {
    if (stored) {
        for (std::string& id : changeUrgent_)
            urgent_.insert(std::move(id));
        if (changeDay_) noticeDay_ = changeDay_;
    }
    changeUrgent_.clear();
    changeDay_.reset();
    counting_ = false;
    stored_.clear();
}

void PassNotices::send(const Model& model, const EventSink& notify) const {
    // The switch is read again here because the user may have turned notices off during the pass.
    if (!model.notifications || (urgent_.empty() && !noticeDay_)) return;
    const std::vector<const Record*> shown = shownRecords(model);
    if (!urgent_.empty()) sendUrgent(shown, urgent_, notify);
    if (noticeDay_) sendDeadlines(shown, *noticeDay_, notify);
}

} // namespace qh
