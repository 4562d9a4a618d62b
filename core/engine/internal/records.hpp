#pragma once
// The records the user works on: edits of one record, importing and removing
// mail-file records, the sender rules, the notification switch, the calendar export, and reading a
// record's original again. No state of its own; each change is one store change
// under the store's lock and takes no other lock. Reading an original takes a
// snapshot, then reads the mailbox or the file without any lock (the password
// as a pass takes it).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/internal/engine_context.hpp"

namespace qh {

class Synchronisation;

class Records {
  public:
    Records(const EngineContext& context, Synchronisation& sync) : context_(context), sync_(sync) {}

    // See the Engine methods of the same names.
    Status updateRecord(const CancelToken& token, std::string_view id, std::string_view action,
                        std::string_view area, bool value);
    Result<ImportResult> importPaths(const CancelToken& token, const std::vector<std::string>& paths);
    Result<std::int64_t> removeImported(const CancelToken& token);
    Result<OriginalMessage> messageOriginal(const CancelToken& token, std::string_view id);
    Status setSenderArea(const CancelToken& token, std::string_view sender, std::string_view area);
    Status removeSenderArea(const CancelToken& token, std::string_view sender);
    Status setNotifications(const CancelToken& token, bool enabled);
    // `shown`: the records of a snapshot, in store order.
    Result<CalendarExport> exportCalendar(std::span<const Record* const> shown,
                                          const std::optional<std::vector<std::string>>& ids) const;

  private:
    Result<std::string> mailboxOriginal(const CancelToken& token, const Account& account,
                                        const Record& record);

    const EngineContext& context_;
    Synchronisation& sync_;
};

} // namespace qh
