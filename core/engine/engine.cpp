#include "core/engine/engine.hpp"

#include <unordered_set>

#include "core/base/codes.hpp"

namespace qh {

std::string secretKey(const Account& account) {
    if (account.provider == "imap") return "imap:" + account.id;
    return account.email;
}

bool isDirect(const Account& account) {
    return account.provider == "gmx" || account.provider == "imap";
}

Error Engine::unlessEnded(const CancelToken& token, Error failure) {
    return token.ended() ? Error::coded(std::string(codes::kTimeout)) : std::move(failure);
}

Engine::Engine(Store& store, Vault& vault, WallClock now, EventSink notify,
               std::shared_ptr<const RuleTables> rules, MailAccess mail)
    : store_(store), vault_(vault), now_(std::move(now)), notify_(std::move(notify)),
      rules_(std::move(rules)), mail_(std::move(mail)) {}

Snapshot Engine::snapshot() const {
    Snapshot snap;
    Store::View stored = store_.view();
    snap.model = std::move(stored.model);
    snap.encoded = std::move(stored.encoded);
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
