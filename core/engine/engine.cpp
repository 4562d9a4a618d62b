#include "core/engine/engine.hpp"

#include <unordered_set>

namespace qh {

Snapshot Engine::snapshot() const {
    Model model = store_.snapshot();
    std::unordered_set<std::string> visible{std::string(kImportAccount)};
    for (const auto& account : model.accounts)
        if (account.active) visible.insert(account.id);
    Snapshot snap;
    snap.records.reserve(model.records.size());
    for (auto& record : model.records)
        if (visible.contains(record.account)) snap.records.push_back(std::move(record));
    snap.accounts = std::move(model.accounts);
    snap.syncing = syncing();
    return snap;
}

} // namespace qh
