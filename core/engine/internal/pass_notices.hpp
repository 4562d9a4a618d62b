#pragma once
// What a synchronisation pass tells the user beyond "changed": the new urgent
// records it added and, once a local day from 08:00 on, the shown deadlines
// due tomorrow. Noted inside the pass's store changes, on the change's copy of
// the model; sent as `notice` events after the pass. Belongs to the one pass
// that fills it, so it needs no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/engine/engine.hpp"

namespace qh {

// The local hour from which a pass sends the day's deadline notice.
inline constexpr int kDeadlineNoticeHour = 8;

// A point in time as its local day (days since 1970-01-01) and the seconds
// since that day's midnight, `utcOffset` seconds east of UTC.
struct LocalDay {
    std::int64_t day = 0;
    std::int64_t secondsOfDay = 0;
};
[[nodiscard]] LocalDay localDay(Instant t, int utcOffset);

class PassNotices {
  public:
    // Before the intake of an account's batch: whether its new records count
    // (notifications on, and the account was read before: its first read
    // brings mail the user already knows), and if so which are stored.
    void beforeIntake(const Model& model, const Account& account);
    // After that intake: notes the account's new urgent records.
    void afterIntake(const Model& model, std::string_view accountId);
    // In each store change of the pass: with notifications on, from 08:00
    // local time on a day other than the model's `noticeDay`, stores today as
    // `noticeDay` and notes that the day's deadline notice is due.
    void markDay(Model& model, Instant now, int utcOffset);
    // After each store change of the pass: what it noted counts only if the
    // change was stored.
    void settle(bool stored);
    // After the pass, on the current model: at most one notice of each kind,
    // for the records it shows, unless its notifications are off.
    void send(const Model& model, const EventSink& notify) const;

  private:
    bool counting_ = false;
    std::unordered_set<std::string> stored_; // record ids before the intake
    std::vector<std::string> changeUrgent_;  // new urgent records of the current change
    std::optional<std::int64_t> changeDay_;  // the day the current change marked
    std::unordered_set<std::string> urgent_; // new urgent records of the pass, as stored
    std::optional<std::int64_t> noticeDay_;  // today, when the deadline notice is due
};

} // namespace qh
