/*
 * Decides which account keys the vault accepts and turns a read, save or delete into keychain
 * calls. runVaultOperation gets the services and label from keyKind, builds the query and passes
 * it to one helper, whose status code becomes a VaultResult. vaultResultJson then writes that
 * result as the answer text. Requests rejected before reaching the keychain give a result with
 * `ok` false and no status.
 */
#include "shell/keychain.hpp"

#include <array>
#include <exception>

#include "core/base/json_writer.hpp"
#include "core/base/utf8.hpp"
#include "shell/settings.hpp"

namespace qh::shell {

namespace {

constexpr std::size_t kImapKeyLength = 37;
constexpr std::size_t kGmxMinLength = 8, kGmxMaxLength = 74;
constexpr std::array<std::string_view, 4> kGmxDomains = {"gmx.de", "gmx.net", "gmx.at", "gmx.ch"};

bool isImapKey(std::string_view key) {
    // 37 is the 5 characters of "imap:" plus 32 hex digits.
    if (key.size() != kImapKeyLength || !key.starts_with("imap:")) return false;
    for (char c : key.substr(5))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Length counts characters (code points), as the key rules do.
std::size_t characterCount(std::string_view text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "ü" is two bytes but
    // counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

bool isGmxKey(std::string_view key) {
    std::size_t n = characterCount(key);
    if (n < kGmxMinLength || n > kGmxMaxLength) return false;
    for (std::string_view domain : kGmxDomains) {
        if (key.size() > domain.size() && key.ends_with(domain) && key[key.size() - domain.size() - 1] == '@')
            return true;
    }
    return false;
}

std::string service(std::string_view suffix) {
    return std::string(kAppIdentifier) + std::string(suffix);
}

VaultResult withStatus(bool ok, int status) {
    VaultResult r;
    r.ok = ok;
    r.status = status;
    return r;
}

VaultResult readSecret(Keychain& keychain, const KeyKind& kind, const KeychainQuery& base) {
    std::optional<std::string> data;
    int status = keychain.copy(base, data);
    // Falls back to the earlier service only when the current one has no item; any other failure
    // is reported as it is.
    if (status == kStatusItemNotFound) {
        data.reset();
        status = keychain.copy({kind.earlierService, base.account}, data);
    }
    VaultResult r;
    // A secret missing under both services is a valid answer: `ok` with an empty text, which
    // saveSecret never stores.
    if (status == kStatusItemNotFound) {
        r.ok = true;
        r.secret = std::string();
        return r;
    }
    if (status != kStatusSuccess || !data) return withStatus(false, status);
    // Bytes that are not UTF-8 cannot go into the JSON answer, so the read fails without a status.
    if (!utf8::isValid(*data)) return r;
    r.ok = true;
    r.secret = std::move(*data);
    return r;
}

VaultResult saveSecret(Keychain& keychain, const KeyKind& kind, const KeychainQuery& base,
                       std::string_view secret) {
    if (secret.empty() || secret.size() > kMaxSecretBytes) return {};
    int status = keychain.add(base, secret, kind.label);
    // An existing item is overwritten through update, so saving twice succeeds.
    if (status == kStatusDuplicateItem) status = keychain.update(base, secret);
    return withStatus(status == kStatusSuccess, status);
}

VaultResult deleteSecret(Keychain& keychain, const KeyKind& kind, const KeychainQuery& base) {
    int status = keychain.remove(base);
    // The earlier item must go too, or the next read would find it through its fallback.
    if (status == kStatusSuccess || status == kStatusItemNotFound)
        status = keychain.remove({kind.earlierService, base.account});
    // The status is that of the last removal: with no earlier item, a successful delete reports
    // `ok` with -25300.
    return withStatus(status == kStatusSuccess || status == kStatusItemNotFound, status);
}

} // namespace

std::optional<KeyKind> keyKind(std::string_view key) {
    if (isImapKey(key)) return KeyKind{service(".postfach.imap"), service(".imap"), "Quellhafen · IMAP"};
    if (isGmxKey(key)) return KeyKind{service(".postfach.gmx"), service(".v3.gmx"), "Quellhafen · GMX"};
    return std::nullopt;
}

VaultResult busyVaultResult() {
    VaultResult r;
    r.timedOut = true;
    return r;
}

VaultResult runVaultOperation(Keychain& keychain, std::string_view operation, std::string_view account,
                              std::string_view secret) {
    try {
        auto kind = keyKind(account);
        if (!kind) return {};
        KeychainQuery base{kind->service, std::string(account)};
        if (operation == "read") return readSecret(keychain, *kind, base);
        if (operation == "save") return saveSecret(keychain, *kind, base, secret);
        if (operation == "delete") return deleteSecret(keychain, *kind, base);
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

std::string vaultResultJson(std::uint64_t vaultId, const VaultResult& result) {
    JsonWriter w;
    w.beginObject().member("vaultId", vaultId).key("vaultResult").beginObject().member("ok", result.ok);
    // Unset fields are left out, while a status of 0 is set and therefore written.
    if (result.secret) w.member("secret", std::string_view(*result.secret));
    if (result.status) w.member("status", static_cast<std::int64_t>(*result.status));
    if (result.timedOut) w.member("timedOut", true);
    w.endObject().endObject();
    return w.take();
}

} // namespace qh::shell
