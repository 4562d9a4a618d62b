#pragma once
// An Engine over a real store in a temporary folder, with a vault that holds
// nothing, a clock the test sets, and an event sink that records what was sent.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/engine.hpp"
#include "tests/support/core_process.hpp"

namespace qh::testing {

class EmptyVault final : public Vault {
  public:
    Status remove(const CancelToken&, std::string_view) override { return {}; }
    Result<std::string> read(const CancelToken&, std::string_view) override { return std::string(); }
    Status save(const CancelToken&, std::string_view, std::string_view) override { return {}; }
};

struct EngineFixture {
    explicit EngineFixture(const Model& initial = Model()) {
        if (!initial.accounts.empty() || !initial.records.empty())
            writeFile(dir / "state.json", encodeModel(initial) + "\n");
        store = std::move(*Store::open(dir / "state.json"));
        static const auto rules = compileRuleTables();
        engine = std::make_unique<Engine>(
            *store, vault, [this] { return Instant::fromUnix(nowSeconds.load()); },
            [this](std::string_view event, std::string_view data) {
                std::lock_guard g(mu);
                events.push_back(std::string(event) + " " + std::string(data));
            },
            *rules);
    }
    std::vector<std::string> takeEvents() {
        std::lock_guard g(mu);
        return std::exchange(events, {});
    }

    TempDir dir;
    std::atomic<std::int64_t> nowSeconds{1741860000}; // 2025-03-13T10:00:00Z
    CancelToken token;
    EmptyVault vault;
    std::unique_ptr<Store> store;
    std::unique_ptr<Engine> engine;
    std::mutex mu;
    std::vector<std::string> events;
};

} // namespace qh::testing
