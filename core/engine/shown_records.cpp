/*
 * Collects the ids of visible accounts first, then filters the records in one walk, keeping their
 * order.
 */
#include "core/engine/internal/shown_records.hpp"

#include <string_view>
#include <unordered_set>

namespace qh {

std::vector<const Record*> shownRecords(const Model& model) {
    // Holds views of the ids inside `model`, which outlives this set.
    std::unordered_set<std::string_view> visible{kImportAccount};
    for (const auto& account : model.accounts)
        if (account.active) visible.insert(account.id);
    std::vector<const Record*> shown;
    shown.reserve(model.records.size());
    for (const auto& record : model.records)
        if (visible.contains(record.account)) shown.push_back(&record);
    return shown;
}

} // namespace qh
