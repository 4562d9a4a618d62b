// Deadlines of shown records as one iCalendar file.
#include <algorithm>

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
    if (ids) {
        chosen.reserve(ids->size());
        for (const std::string& id : *ids) {
            const auto found =
                std::find_if(shown.begin(), shown.end(), [&](const Record* r) { return r->id == id; });
            if (found == shown.end() || !deadlineDay((*found)->brief.deadline))
                return fail(codes::kRecordMissing);
            chosen.push_back(*found);
        }
    } else {
        for (const Record* record : shown)
            if (!record->done && deadlineDay(record->brief.deadline)) chosen.push_back(record);
    }
    CalendarFile file = calendarFile(chosen, context_.now());
    return CalendarExport{std::move(file.text), file.count};
}

} // namespace qh
