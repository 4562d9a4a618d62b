#pragma once
// The mailbox passwords typed while this core runs, by secret key. Memory
// only, never written anywhere. Sign-in by code and IMAP connection put them,
// sign-out and removal erase them, `remember` and synchronisation read them.
// Safe to use from any thread without an outer lock: `mu_` is a leaf of the
// Engine's lock order (engine.hpp), held only inside these methods.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qh {

class SessionSecrets {
  public:
    [[nodiscard]] std::optional<std::string> find(std::string_view key) const;
    // Stores `secret` under `key`; returns the value it replaced, if any.
    std::optional<std::string> put(std::string_view key, std::string_view secret);
    // Puts back what `put` replaced: the earlier value, or no entry.
    void restore(std::string_view key, std::optional<std::string> previous);
    void erase(std::string_view key);

  private:
    mutable std::mutex mu_;
    std::map<std::string, std::string, std::less<>> secrets_;
};

} // namespace qh
