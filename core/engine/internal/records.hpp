#pragma once
// The records the user works on: edits of one record, and importing and
// removing mail-file records. No state of its own; each operation is one
// store change under the store's lock and takes no other lock.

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

  private:
    const EngineContext& context_;
};

} // namespace qh
