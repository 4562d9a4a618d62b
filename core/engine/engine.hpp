#pragma once
// The core's central record: the store, the vault, the event sink and the
// flags shared by request tasks and synchronisation. Operations are safe to
// call concurrently; they serialise on the store's lock.

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/analysis/analyzer.hpp"
#include "core/base/cancel.hpp"
#include "core/base/time.hpp"
#include "core/mailnet/patterns.hpp"
#include "core/model/model.hpp"
#include "core/store/store.hpp"
#include "core/vault/vault.hpp"

namespace qh {

inline constexpr std::size_t kMaxImportPaths = 100;

// The reply of a mail-file import.
struct ImportResult {
    std::int64_t read = 0;    // messages decoded from all files
    std::int64_t added = 0;   // new records added to the store
    std::int64_t skipped = 0; // paths that contributed no message
};
void writeJson(JsonWriter& w, const ImportResult& result);

// Sends one event line: a name and its data as encoded JSON ("null" for none).
using EventSink = std::function<void(std::string_view event, std::string_view dataJson)>;

// The Engine's clock: returns the current time. Every time stamp the Engine
// makes comes from it, so that tests can set the time.
using WallClock = std::function<Instant()>;
// The real clock.
inline Instant systemNow() {
    return Instant::now();
}

class Engine {
  public:
    // `mailPatterns` are the mail clients' compiled patterns, kept for the
    // mailbox reads; an Engine that never reads a mailbox may go without.
    Engine(Store& store, Vault& vault, WallClock now, EventSink notify,
           std::shared_ptr<const RuleTables> rules,
           std::shared_ptr<const MailnetPatterns> mailPatterns = nullptr)
        : store_(store), vault_(vault), now_(std::move(now)), notify_(std::move(notify)),
          rules_(std::move(rules)), mailPatterns_(std::move(mailPatterns)) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The preset list (fixed), all accounts, the records of "import" and of
    // active accounts in store order, and whether a pass is running.
    Snapshot snapshot() const;

    bool syncing() const { return syncing_.load(); }

    // Operations take the token of the request. Once it has ended (the shell
    // is gone), an operation stores nothing it has not stored yet, sends no
    // event and fails with "timeout".

    // The user's edits of one record, as one store change. `action` "mark"
    // sets `done` to `value`; any other action sets `area`, which must be ""
    // or one of the seven category keys ("bad_request" otherwise). Fails with
    // "record_missing" when no record has `id` or its account (other than
    // "import") is missing or inactive. Sends "changed" after a change.
    Status updateRecord(const CancelToken& token, std::string_view id, std::string_view action,
                        std::string_view area, bool value);

    // Imports mail files as records of the pseudo-account "import". More than
    // 100 paths fail with "file_limit" before anything is read. Without any
    // message the store is not touched; otherwise one store change runs the
    // record intake and "changed" is sent. A failed write is "storage".
    Result<ImportResult> importPaths(const CancelToken& token, const std::vector<std::string>& paths);

  private:
    void notify(std::string_view event, std::string_view dataJson) const { notify_(event, dataJson); }

    Store& store_;
    Vault& vault_;
    WallClock now_;
    EventSink notify_;
    std::shared_ptr<const RuleTables> rules_;
    std::shared_ptr<const MailnetPatterns> mailPatterns_;
    std::atomic<bool> syncing_{false};
};

} // namespace qh
