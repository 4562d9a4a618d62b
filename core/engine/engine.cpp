#include "core/engine/engine.hpp"

#include <unordered_set>

namespace qh {

Snapshot Engine::snapshot() const {
    Snapshot snap;
    snap.model = store_.snapshot();
    std::unordered_set<std::string_view> visible{kImportAccount};
    for (const auto& account : snap.model->accounts)
        if (account.active) visible.insert(account.id);
    snap.records.reserve(snap.model->records.size());
    for (const auto& record : snap.model->records)
        if (visible.contains(record.account)) snap.records.push_back(&record);
    snap.syncing = syncing();
    return snap;
}

} // namespace qh
