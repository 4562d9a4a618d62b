#pragma once
// The core's central record: the store, the vault, the event sink and the
// flags shared by request tasks and synchronisation. Operations are safe to
// call concurrently; they serialise on the store's lock.

#include <atomic>
#include <functional>
#include <string_view>

#include "core/store/model.hpp"
#include "core/store/store.hpp"
#include "core/vault/vault.hpp"

namespace qh {

// Sends one event line: a name and its data as encoded JSON ("null" for none).
using EventSink = std::function<void(std::string_view event, std::string_view dataJson)>;

class Engine {
  public:
    Engine(Store& store, Vault& vault, EventSink notify)
        : store_(store), vault_(vault), notify_(std::move(notify)) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The preset list (fixed), all accounts, the records of "import" and of
    // active accounts in store order, and whether a pass is running.
    Snapshot snapshot() const;

    bool syncing() const { return syncing_.load(); }

    Store& store() { return store_; }
    Vault& vault() { return vault_; }
    void notify(std::string_view event, std::string_view dataJson) const { notify_(event, dataJson); }

  private:
    Store& store_;
    Vault& vault_;
    EventSink notify_;
    std::atomic<bool> syncing_{false};
};

} // namespace qh
