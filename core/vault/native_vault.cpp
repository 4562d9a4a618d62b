/*
 * Turns a keychain request into a blocking call: run registers a slot under a fresh id, sends one
 * JSON line carrying that id, and sleeps on the slot until deliver fills it from another thread or
 * the wait ends. The map of pending slots is guarded by the vault's mutex and each result by its
 * slot's own mutex; the two are never held together. The public operations only choose the
 * operation word and pass on the result or error.
 */
#include <condition_variable>
#include <optional>

#include "core/base/codes.hpp"
#include "core/base/json_writer.hpp"
#include "core/base/wipe.hpp"
#include "core/vault/vault.hpp"

namespace qh {

// A queue of one result.
struct NativeVault::Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<VaultResult> result;
};

Result<std::string> NativeVault::run(const CancelToken& token, std::string_view operation,
                                     std::string_view key, std::string_view secret) {
    const CancelToken child = token.withTimeout(timeout_);
    auto slot = std::make_shared<Slot>();
    std::uint64_t id = 0;
    {
        // Registered before the line is sent, so that even an immediate answer finds its slot.
        std::lock_guard guard(mu_);
        id = ++next_;
        pending_.emplace(id, slot);
    }
    // Also runs when building or sending the line throws, so no entry outlives its request. After
    // an answer the erase finds nothing, because deliver has already taken the id out.
    struct Leave {
        NativeVault& vault;
        std::uint64_t id;
        CancelToken child;
        ~Leave() {
            {
                std::lock_guard guard(vault.mu_);
                vault.pending_.erase(id);
            }
            child.cancel();
        }
    } leave{*this, id, child};

    {
        JsonWriter w;
        // Room for the whole line at once, so that no partial copy of the
        // secret is left behind in a grown buffer.
        constexpr std::size_t kEscapedBytes = 6; // the longest escape of one byte
        // A read with a 10-byte key reserves 128 + 6 * (4 + 10 + 0) = 212 bytes.
        w.reserve(128 + kEscapedBytes * (operation.size() + key.size() + secret.size()));
        w.beginObject().member("vaultId", id).member("operation", operation).member("account", key);
        w.optMember("secret", secret).endObject();
        std::string line = w.take();
        if (secret.empty()) {
            out_.send(line);
        } else {
            out_.sendSecret(line);
            wipe(line);
        }
    }

    std::unique_lock lock(slot->mu);
    // No answer before the vault's own time limit or the caller's end (both
    // bound `child`) is a keychain wait.
    std::optional<VaultResult>& answer = slot->result;
    const WaitResult waited =
        child.waitUntil(lock, slot->cv, Clock::time_point::max(), [&] { return answer.has_value(); });
    if (waited != WaitResult::ready || !answer) return fail(codes::kKeychainWait);
    VaultResult& r = *answer;
    if (r.ok) return std::move(r.secret);
    // Checked before the status, so a result carrying both counts as a wait.
    if (r.timedOut) return fail(codes::kKeychainWait);
    if (r.status != 0) return fail(codes::keychainStatus(r.status));
    return fail(codes::kKeychain);
}

void NativeVault::deliver(std::uint64_t id, VaultResult result) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard guard(mu_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        // Shared ownership keeps the slot alive through the notify below, even if run has given up
        // and returned meanwhile.
        slot = std::move(it->second);
        pending_.erase(it);
    }
    {
        std::lock_guard guard(slot->mu);
        slot->result = std::move(result);
    }
    slot->cv.notify_all();
}

std::size_t NativeVault::pendingCount() const {
    std::lock_guard guard(mu_);
    return pending_.size();
}

Status NativeVault::remove(const CancelToken& token, std::string_view key) {
    auto r = run(token, "delete", key, {});
    if (!r) return fail(r.error());
    return {};
}

Result<std::string> NativeVault::read(const CancelToken& token, std::string_view key) {
    return run(token, "read", key, {});
}

Status NativeVault::save(const CancelToken& token, std::string_view key, std::string_view secret) {
    auto r = run(token, "save", key, secret);
    if (!r) return fail(r.error());
    return {};
}

} // namespace qh
