// Deadlines of shown records as one iCalendar file.
#include <unordered_map>
#include <unordered_set>

#include "core/base/codes.hpp"
#include "core/engine/internal/records.hpp"
#include "core/model/calendar_file.hpp"

namespace qh {

void writeJson(JsonWriter& w, const CalendarExport& result) {
    w.beginObject().member("ics", result.ics).member("count", result.count).endObject();
}

Result<CalendarExport> Records::exportCalendar(std::span<const Record* const> shown,
                                               const std::optional<std::vector<std::string>>& ids) const {
    std::vector<const Record*> chosen;
    // An engaged but empty list still takes this branch and exports no events; only an absent list
    // means every open deadline.
    if (ids) {
        std::unordered_map<std::string_view, const Record*> byId;
        byId.reserve(shown.size());
        // `emplace` keeps the first record if two share an id. The keys are views into the
        // records, so the map must not outlive `shown`.
        for (const Record* record : shown)
            byId.emplace(record->id, record);
        // One event per UID: a record named twice is written once.
        std::unordered_set<const Record*> taken;
        for (const std::string& id : *ids) {
            // One bad id fails the whole export. `done` is not tested here, so a finished record
            // can be exported by name.
            const auto found = byId.find(id);
            if (found == byId.end() || !deadlineDay(found->second->brief.deadline))
                return fail(codes::kRecordMissing);
            // The set only detects repeats, while the vector keeps the request's order: ids a, b,
            // a give a, b.
            if (taken.insert(found->second).second) chosen.push_back(found->second);
        }
    } else {
        for (const Record* record : shown)
            if (!record->done && deadlineDay(record->brief.deadline)) chosen.push_back(record);
    }
    CalendarFile file = calendarFile(chosen, context_.now());
    return CalendarExport{std::move(file.text), file.count};
}

} // namespace qh
