#pragma once
// The core's central record: the store, the vault, the mail clients, the
// Apple Mail bridge, the clock and the event sink, the state of the sign-in
// flows, and the synchronisation of every connected account. Operations are
// safe to call concurrently from request tasks.
//
// Locks: `authMu_` serialises sign-in, connection and removal and guards the
// sign-in state; `appleMu_` guards the last Apple Mail listing. Neither is
// taken while the store's lock is held, and `authMu_` is taken before the
// store's lock, never the other way. No lock is held while a mailbox, the
// vault or the bridge script is read, except that sign-in (`begin`) and
// `disconnect` keep `authMu_` across their own network and vault steps.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/analyzer.hpp"
#include "core/base/cancel.hpp"
#include "core/base/time.hpp"
#include "core/engine/apple_mail.hpp"
#include "core/engine/session_secrets.hpp"
#include "core/engine/wake_signal.hpp"
#include "core/mailnet/inbox.hpp"
#include "core/mailnet/patterns.hpp"
#include "core/mime/mailfile.hpp"
#include "core/model/model.hpp"
#include "core/store/store.hpp"
#include "core/vault/vault.hpp"

namespace qh {

inline constexpr std::size_t kMaxImportPaths = 100;

// Synchronisation: the poll period and the expiry housekeeping period.
inline constexpr std::chrono::seconds kPollPeriod{600};
inline constexpr std::chrono::seconds kExpiryPeriod{30};
// Every vault operation of the Engine is bounded to this.
inline constexpr std::chrono::milliseconds kVaultTime{1400};

// Code sign-in limits.
inline constexpr std::int64_t kCodeLifetimeSeconds = 600;
inline constexpr std::int64_t kResendWaitSeconds = 60;
inline constexpr std::int64_t kSendWindowSeconds = 600;
inline constexpr std::size_t kSendLimit = 8;
inline constexpr int kWrongCodeLimit = 5;
inline constexpr std::size_t kMaxPasswordBytes = 512;
inline constexpr std::chrono::seconds kSignInCheckTime{40};
// IMAP account limits.
inline constexpr std::size_t kMaxLoginBytes = 254;
inline constexpr std::chrono::seconds kImapCheckTime{22};
inline constexpr std::int64_t kPresetPort = 993;
// Apple Mail: the longest account identifier accepted.
inline constexpr std::size_t kMaxAppleIdBytes = 620;
inline constexpr std::size_t kAppleEmailLimit = 254;
inline constexpr std::size_t kAppleLabelLimit = 100;

// The reply of a mail-file import.
struct ImportResult {
    std::int64_t read = 0;           // messages decoded from all files
    std::int64_t added = 0;          // new records added to the store
    std::int64_t skipped = 0;        // paths that contributed no message
    std::int64_t files = 0;          // paths handed in
    std::vector<SkippedFile> failed; // each skipped path's name and reason, in path order
    bool limited = false;            // the message limit cut the import short
};
void writeJson(JsonWriter& w, const ImportResult& result);

// What `begin` returns to the page.
struct ChallengeView {
    std::string token;
    std::string address;
    Instant expires;
    Instant resendAt;
};
void writeJson(JsonWriter& w, const ChallengeView& view);

// The arguments of `imap_connect`.
struct IMAPOptions {
    std::string email;
    std::string username;
    std::string server;
    std::int64_t port = 0;
    std::string preset;
    std::string password;
};

// Sends one event line: a name and its data as encoded JSON ("null" for none).
using EventSink = std::function<void(std::string_view event, std::string_view dataJson)>;

// The Engine's clock: returns the current time. Every time stamp the Engine
// makes comes from it, so that tests can set the time.
using WallClock = std::function<Instant()>;
// The real clock.
inline Instant systemNow() {
    return Instant::now();
}

// Makes a client for one IMAP server.
using ImapClientFactory = std::function<std::unique_ptr<DirectMail>(const MailEndpoint& endpoint)>;

// The mail clients and the bridge the Engine reads accounts through. Missing
// ones make the operations that need them fail with "internal".
struct MailAccess {
    std::shared_ptr<const DirectMail> gmx;
    ImapClientFactory imapClient;
    std::shared_ptr<const AppleMail> apple;
    // The mail clients' compiled patterns (server names of IMAP accounts).
    std::shared_ptr<const MailnetPatterns> patterns;
};

// An account's key in the vault and in the session secrets: "imap:" + id for
// IMAP accounts, the address for every other provider.
[[nodiscard]] std::string secretKey(const Account& account);
// Whether the core reads the account's mailbox itself ("gmx", "imap").
[[nodiscard]] bool isDirect(const Account& account);
// The sign-in form of a GMX address: trimmed, lower case.
[[nodiscard]] std::string normalizeGMX(std::string_view address);
// A local part of 1-64 characters ([a-z0-9] first, then [a-z0-9._+-]), "@",
// and one of the provider's four domains.
[[nodiscard]] bool isGMXAddress(std::string_view normalized);

class Engine {
  public:
    Engine(Store& store, Vault& vault, WallClock now, EventSink notify,
           std::shared_ptr<const RuleTables> rules, MailAccess mail = {});
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The preset list (fixed), all accounts, the records of "import" and of
    // active accounts in store order, and whether a pass is running.
    Snapshot snapshot() const;

    bool syncing() const { return syncing_.load(); }

    // Operations take the token of the request. Once it has ended (the shell
    // is gone), an operation that changes the store (`updateRecord`,
    // `importPaths`, `confirm`, `remember`, `attachIMAP`, `disconnect`,
    // `attachApple`) stores nothing it has not stored yet, sends no event and
    // fails with "timeout". A keychain step already under way when the token
    // ends may still complete in the shell.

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
    // Removes every record of the pseudo-account "import" and nothing else, in
    // one store change; returns how many were removed. Without any such record
    // the store is not touched. Sends "changed" when at least one was removed.
    Result<std::int64_t> removeImported(const CancelToken& token);

    // --- Synchronisation (sync.cpp) ---

    // Asks for a pass without blocking; requests made while one is pending
    // merge into it.
    void enqueue() { wake_.post(); }
    // The synchronisation loop: a first pass at once, then one every ten
    // minutes and whenever `enqueue` asks. Returns when `token` ends.
    void poll(const CancelToken& token);
    // Ends expired code challenges every 30 seconds until `token` ends.
    void expire(const CancelToken& token);
    // One pass over every active account, one after another.
    void syncAll(const CancelToken& token);
    // Reads one account (a snapshot copy) and stores the outcome, unless the
    // account was changed meanwhile. A batch with more messages waiting asks
    // for the next pass at once only if it added at least one new record.
    void syncAccount(const CancelToken& token, const Account& account);
    // Whether a pass was asked for and has not begun yet.
    bool passRequested() const { return wake_.pending(); }

    // --- Code sign-in of GMX mailboxes (code_sign_in.cpp) ---

    // Checks the credentials and mails a code. `challengeToken` empty: a new
    // sign-in with `password` (empty: the keychain's, for a stored account);
    // otherwise a resend within that challenge, with its password.
    Result<ChallengeView> begin(const CancelToken& token, std::string_view address, std::string_view password,
                                std::string_view challengeToken);
    // The typed code; a right one connects the account and asks for a pass.
    Result<Account> confirm(const CancelToken& token, std::string_view address,
                            std::string_view challengeToken, std::string_view code);
    // Keeps the in-memory password of a session-only account in the keychain.
    Status remember(const CancelToken& token, std::string_view accountId);

    // --- IMAP accounts and disconnection (imap_accounts.cpp) ---

    Result<Account> attachIMAP(const CancelToken& token, const IMAPOptions& options);
    // Sign-out (`remove` false) or removal of an account of any provider.
    Status disconnect(const CancelToken& token, std::string_view accountId, bool remove);

    // --- Apple Mail accounts (apple_accounts.cpp) ---

    // The accounts Apple Mail lists; remembered for `attachApple`.
    Result<std::vector<AppleAccount>> listApple(const CancelToken& token);
    Result<Account> attachApple(const CancelToken& token, std::string_view appleId);

  private:
    // A pending code challenge, memory only.
    struct Challenge {
        std::string token;
        std::string code;
        std::string email;
        std::string secret;
        Instant expires;
        int tries = 0;
        bool keychainKnown = false;
    };

    void notify(std::string_view event, std::string_view dataJson) const { notify_(event, dataJson); }
    void changed() const { notify("changed", "null"); }

    // `failure`, or "timeout" when `token` has ended meanwhile: a step that
    // failed because the request ended reports the end, not the step.
    static Error unlessEnded(const CancelToken& token, Error failure);

    // Housekeeping of the sign-in state; the caller holds authMu_.
    void expireLocked(Instant t);
    // The read phase of syncAccount.
    Result<InboxBatch> readAccount(const CancelToken& token, const Account& account);
    // The password of a direct account for a read: session, then vault.
    Result<std::string> accountSecret(const CancelToken& token, const Account& account);

    Store& store_;
    Vault& vault_;
    WallClock now_;
    EventSink notify_;
    std::shared_ptr<const RuleTables> rules_;
    MailAccess mail_;

    std::mutex appleMu_;
    std::optional<std::vector<AppleAccount>> listedMail_;

    std::mutex authMu_;
    SessionSecrets sessionSecrets_;
    std::set<std::string, std::less<>> keychainWrites_; // account ids
    std::map<std::string, Challenge, std::less<>> pending_;
    std::map<std::string, Instant, std::less<>> sentAt_;
    std::vector<Instant> sentAttempts_;

    WakeSignal wake_;
    std::atomic<bool> syncing_{false};
};

} // namespace qh
