#pragma once
// The records the user works on: edits of one record, importing and removing
// mail-file records, the sender rules and the calendar export. No state of its own; each operation is one
// store change under the store's lock and takes no other lock.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/internal/engine_context.hpp"

namespace qh {

class Records {
  public:
    explicit Records(const EngineContext& context) : context_(context) {}

    // See the Engine methods of the same names.
    Status updateRecord(const CancelToken& token, std::string_view id, std::string_view action,
                        std::string_view area, bool value);
    Result<ImportResult> importPaths(const CancelToken& token, const std::vector<std::string>& paths);
    Result<std::int64_t> removeImported(const CancelToken& token);
    Status setSenderArea(const CancelToken& token, std::string_view sender, std::string_view area);
    Status removeSenderArea(const CancelToken& token, std::string_view sender);
    // `shown`: the records of a snapshot, in store order.
    Result<CalendarExport> exportCalendar(std::span<const Record* const> shown,
                                          const std::optional<std::vector<std::string>>& ids) const;

  private:
    const EngineContext& context_;
};

} // namespace qh
