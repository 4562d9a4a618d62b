#pragma once
// Secrets by key. The engine reaches the keychain only through `Vault`; the
// one real implementation asks the shell over the bridge (NativeVault).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/base/output.hpp"

namespace qh {

class Vault {
  public:
    virtual ~Vault() = default;
    [[nodiscard]] virtual Status remove(const CancelToken& token, std::string_view key) = 0;
    // An empty secret without error: nothing is stored under the key.
    [[nodiscard]] virtual Result<std::string> read(const CancelToken& token, std::string_view key) = 0;
    [[nodiscard]] virtual Status save(const CancelToken& token, std::string_view key,
                                      std::string_view secret) = 0;
};

// The shell's answer to one vault request.
struct VaultResult {
    bool ok = false;
    std::string secret;
    std::int64_t status = 0;
    bool timedOut = false;
};

// Writes vault request lines ({"vaultId","operation","account","secret"}) and
// waits at most `timeout` (1.4 s) for the answer that the input loop hands to
// `deliver`. Errors are coded: keychain_wait (no answer in time, or the shell
// was busy), keychain_<status>, keychain.
class NativeVault final : public Vault {
  public:
    static constexpr std::chrono::nanoseconds kTimeout{1'400'000'000};

    explicit NativeVault(Output& out, std::chrono::nanoseconds timeout = kTimeout)
        : out_(out), timeout_(timeout) {}

    [[nodiscard]] Status remove(const CancelToken& token, std::string_view key) override;
    [[nodiscard]] Result<std::string> read(const CancelToken& token, std::string_view key) override;
    [[nodiscard]] Status save(const CancelToken& token, std::string_view key,
                              std::string_view secret) override;

    // Called on the input loop's thread for every line with a non-zero vaultId.
    // A result nobody waits for is dropped. Never blocks.
    void deliver(std::uint64_t id, VaultResult result);

    // Number of requests still waiting (for tests).
    [[nodiscard]] std::size_t pendingCount() const;

  private:
    struct Slot;
    [[nodiscard]] Result<std::string> run(const CancelToken& token, std::string_view operation,
                                          std::string_view key, std::string_view secret);

    Output& out_;
    std::chrono::nanoseconds timeout_;
    mutable std::mutex mu_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Slot>> pending_;
};

} // namespace qh
