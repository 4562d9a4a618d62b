#pragma once
// Keychain side of the vault: which account keys are accepted, under which
// service names and labels their secrets live, and the steps of one read, save
// or delete against a platform keychain that answers with status codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qh::shell {

// Keychain status codes with a meaning of their own (the macOS values; the
// Linux adapter maps the Secret Service onto them).
inline constexpr int kStatusSuccess = 0;
inline constexpr int kStatusItemNotFound = -25300;
inline constexpr int kStatusDuplicateItem = -25299;

// A secret holds 1 to this many UTF-8 bytes.
inline constexpr std::size_t kMaxSecretBytes = 512;

// One generic-password item: service and account.
struct KeychainQuery {
    std::string service;
    std::string account;
};

// Generic-password items, used on the `keychain` queue only.
class Keychain {
  public:
    virtual ~Keychain() = default;
    // Status; on success `data` holds the item's bytes (unset when none came).
    virtual int copy(const KeychainQuery& query, std::optional<std::string>& data) = 0;
    // Status; kStatusDuplicateItem when the item exists.
    virtual int add(const KeychainQuery& query, std::string_view data, std::string_view label) = 0;
    // Replaces the data of the existing item; the label stays.
    virtual int update(const KeychainQuery& query, std::string_view data) = 0;
    // Status; kStatusItemNotFound when nothing matches.
    virtual int remove(const KeychainQuery& query) = 0;
};

// Where the secrets of one kind of account key live.
struct KeyKind {
    std::string service;
    std::string earlierService;
    const char* label;
};

// The kind of `key`: IMAP ("imap:" and 32 lower-case hex digits) first, then
// GMX (an address of 8 to 74 characters at one of the GMX domains). None for
// any other form.
std::optional<KeyKind> keyKind(std::string_view key);

// The answer to one vault request (the core's `vaultResult`).
struct VaultResult {
    bool ok = false;
    std::optional<std::string> secret;
    std::optional<int> status;
    bool timedOut = false;
};

// The busy answer: another keychain operation is in progress.
VaultResult busyVaultResult();

// Runs one vault request: `operation` "read", "save" or "delete" for `account`;
// `secret` is used by "save". Never throws.
VaultResult runVaultOperation(Keychain& keychain, std::string_view operation, std::string_view account,
                              std::string_view secret);

// The line object sent back to the core: {"vaultId":…,"vaultResult":{…}}.
std::string vaultResultJson(std::uint64_t vaultId, const VaultResult& result);

} // namespace qh::shell
