#pragma once
// The keychain on Linux: generic-password items in the Secret Service
// (libsecret), one item per service and account, labelled like the macOS items.
// Nothing here unlocks a collection or shows a prompt.
//
// Status codes (the macOS values that the core understands):
//   0       success
//   -25300  item not found
//   -25299  duplicate item (add of an existing item)
//   -25308  the item or collection is locked, so using it would need the user
//   -25291  anything else: the Secret Service is unreachable or failed

#include <libsecret/secret.h>

#include "shell/keychain.hpp"

namespace qh::shell::gtk {

inline constexpr int kStatusInteractionNotAllowed = -25308;
inline constexpr int kStatusNotAvailable = -25291;

class SecretKeychain final : public Keychain {
  public:
    SecretKeychain() = default;
    ~SecretKeychain() override;
    SecretKeychain(const SecretKeychain&) = delete;
    SecretKeychain& operator=(const SecretKeychain&) = delete;

    // Connects to the Secret Service; false when it cannot be reached.
    bool connect();

    int copy(const KeychainQuery& query, std::optional<std::string>& data) override;
    int add(const KeychainQuery& query, std::string_view data, std::string_view label) override;
    int update(const KeychainQuery& query, std::string_view data) override;
    int remove(const KeychainQuery& query) override;

  private:
    // Items of `query`; a status other than success when the search failed.
    int search(const KeychainQuery& query, bool loadSecrets, GList*& items);

    SecretService* service_ = nullptr;
};

} // namespace qh::shell::gtk
