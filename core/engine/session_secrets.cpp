/*
 * Keeps passwords in a map that each method locks for its whole run. A caller that must undo a put
 * hands the returned value back to restore.
 */
#include "core/engine/internal/session_secrets.hpp"

namespace qh {

// Returns a copy, because a reference into the map could be changed or erased by another thread
// once the lock is released.
std::optional<std::string> SessionSecrets::find(std::string_view key) const {
    const std::lock_guard lock(mu_);
    const auto it = secrets_.find(key);
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> SessionSecrets::put(std::string_view key, std::string_view secret) {
    const std::lock_guard lock(mu_);
    std::optional<std::string> previous;
    const auto it = secrets_.find(key);
    if (it != secrets_.end()) {
        // The old value is moved out before the entry is overwritten, so the caller can restore
        // it.
        previous = std::move(it->second);
        it->second = std::string(secret);
    } else {
        secrets_.emplace(std::string(key), std::string(secret));
    }
    return previous;
}

void SessionSecrets::restore(std::string_view key, std::optional<std::string> previous) {
    const std::lock_guard lock(mu_);
    const auto it = secrets_.find(key);
    // No earlier value means that put created the entry, so undoing it removes the entry.
    if (!previous) {
        if (it != secrets_.end()) secrets_.erase(it);
        return;
    }
    if (it != secrets_.end())
        it->second = std::move(*previous);
    else
        secrets_.emplace(std::string(key), std::move(*previous));
}

void SessionSecrets::erase(std::string_view key) {
    const std::lock_guard lock(mu_);
    const auto it = secrets_.find(key);
    if (it != secrets_.end()) secrets_.erase(it);
}

} // namespace qh
