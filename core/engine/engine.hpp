#pragma once
// The core's central record: the narrow face the frame calls. Behind it each
// responsibility is its own class (core/engine/internal/): sign-in by code
// (CodeSignIn with its CodeChallenges), accounts (Accounts), synchronisation
// (Synchronisation) and records (Records). They share the collaborators
// (EngineContext), the account gate (AccountGate) and the session passwords
// (SessionSecrets). Operations are safe to call concurrently from request
// tasks.
//
// Lock order, the one place it is written; every class of the Engine keeps it:
//   1. The account gate (AccountGate). It serialises sign-in by code,
//      connection, sign-out, removal and keychain writes, and guards the set
//      of keychain writes under way. It is taken first, and is held across
//      the login check and code mailing of `begin` and the keychain removal of
//      `disconnect`; `remember` releases it around its keychain save.
//   2. The store's lock (Store::change, Store::snapshot, Store::view): taken
//      with the gate held or alone, never the gate while it is held.
//   Leaves, held only for a few memory operations inside their own class,
//   never across I/O and never while taking another lock: the code
//   challenges (CodeChallenges), the session secrets (SessionSecrets), the
//   Apple Mail listing (Accounts), the wake signal (WakeSignal).
// Apart from `begin` and `disconnect` at the gate, no lock is held while a
// mailbox, the vault or the bridge script is read.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/analyzer.hpp"
#include "core/base/cancel.hpp"
#include "core/base/time.hpp"
#include "core/engine/apple_mail.hpp"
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

// The reply of `message_original`: the readable text of an IMAP, GMX or
// imported message, or, for an Apple Mail message, its Message-ID for the
// shell to open it in Mail. Written as {"text": ...} or {"messageId": ...}.
struct OriginalMessage {
    std::string text;
    std::string messageId; // set only for Apple Mail records
};
void writeJson(JsonWriter& w, const OriginalMessage& original);

// The reply of a calendar export: the iCalendar text and its number of events.
struct CalendarExport {
    std::string ics;
    std::int64_t count = 0;
};
void writeJson(JsonWriter& w, const CalendarExport& result);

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

// The Engine's time zone: the offset east of UTC, in seconds, of local time at
// a point in time. Local days (the daily deadline notice) come from it and
// the clock, so that tests can set both.
using UtcOffset = std::function<int(Instant)>;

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
           std::shared_ptr<const RuleTables> rules, MailAccess mail = {},
           UtcOffset utcOffset = systemUtcOffset);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The preset list (fixed), all accounts, the records of "import" and of
    // active accounts in store order, and whether a pass is running.
    Snapshot snapshot() const;

    bool syncing() const;

    // Operations take the token of the request. Once it has ended (the shell
    // is gone), an operation that changes the store (`updateRecord`,
    // `importPaths`, `confirm`, `remember`, `attachIMAP`, `disconnect`,
    // `attachApple`) stores nothing it has not stored yet, sends no event and
    // fails with "timeout". A keychain step already under way when the token
    // ends may still complete in the shell.

    // --- Records (Records) ---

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
    // The original of record `id`, read again from where it came from and
    // kept nowhere: from the mailbox (read-only, the record's UIDVALIDITY
    // checked, with the account's password as a pass takes it), from the
    // imported file, or, for Apple Mail, only its Message-ID. Fails with
    // "record_missing" (no such record), "original_unavailable" (the record
    // keeps no way back, or its account is gone or inactive),
    // "original_missing", "original_changed", "original_too_large", or a
    // connection code as a pass gives it. Takes no lock during the read.
    Result<OriginalMessage> messageOriginal(const CancelToken& token, std::string_view id);

    // Deadlines as one iCalendar file, stamped with the Engine's clock. With
    // `ids`: exactly those records, in that order, each once; each must be shown in the
    // snapshot and have a deadline ("record_missing" otherwise). Without:
    // every shown record that is not done and has a deadline, in store order.
    // Reads the store only.
    Result<CalendarExport> exportCalendar(const std::optional<std::vector<std::string>>& ids) const;

    // --- Sender rules (Records) ---

    // Sets the area that new mail from `sender` (an address, or a From text
    // holding one; kept lower-cased) gets at intake, as one store change, and
    // sends "changed". A bad address, an area that is no category key, or a
    // new rule beyond 500 is "bad_request". Stored records stay as they are.
    Status setSenderArea(const CancelToken& token, std::string_view sender, std::string_view area);
    // Removes the rule for `sender`; without one nothing is written or sent.
    Status removeSenderArea(const CancelToken& token, std::string_view sender);

    // --- Desktop notices (Records) ---

    // Turns the `notice` events of passes on or off, as one store change, and
    // sends "changed". When the setting is already so, nothing is written or
    // sent.
    Status setNotifications(const CancelToken& token, bool enabled);

    // --- Synchronisation ---

    // Asks for a pass without blocking; requests made while one is pending
    // merge into it.
    void enqueue();
    // The synchronisation loop: a first pass at once, then one every ten
    // minutes and whenever `enqueue` asks. Returns when `token` ends.
    void poll(const CancelToken& token);
    // Ends expired code challenges every 30 seconds until `token` ends.
    void expire(const CancelToken& token);
    // One pass over every active account, one after another. While
    // notifications are on, the pass then sends `notice` events: one for the
    // new urgent records it added (not those of an account's first read), and
    // once a local day, at the first pass from 08:00 on, one for the shown
    // deadlines due tomorrow (the day is stored in the pass's store change).
    void syncAll(const CancelToken& token);
    // Reads one account (a snapshot copy) and stores the outcome, unless the
    // account was changed meanwhile. A batch with more messages waiting asks
    // for the next pass at once only if it added at least one new record.
    void syncAccount(const CancelToken& token, const Account& account);
    // Whether a pass was asked for and has not begun yet.
    bool passRequested() const;

    // --- Code sign-in of GMX mailboxes (CodeSignIn) ---

    // Checks the credentials and mails a code. `challengeToken` empty: a new
    // sign-in with `password` (empty: the keychain's, for a stored account);
    // otherwise a resend within that challenge, with its password.
    Result<ChallengeView> begin(const CancelToken& token, std::string_view address, std::string_view password,
                                std::string_view challengeToken);
    // The typed code; a right one connects the account and asks for a pass.
    Result<Account> confirm(const CancelToken& token, std::string_view address,
                            std::string_view challengeToken, std::string_view code);

    // --- Accounts (Accounts) ---

    // Keeps the in-memory password of a session-only account in the keychain.
    Status remember(const CancelToken& token, std::string_view accountId);

    Result<Account> attachIMAP(const CancelToken& token, const IMAPOptions& options);
    // Sign-out (`remove` false) or removal of an account of any provider.
    Status disconnect(const CancelToken& token, std::string_view accountId, bool remove);

    // The accounts Apple Mail lists; remembered for `attachApple`.
    Result<std::vector<AppleAccount>> listApple(const CancelToken& token);
    Result<Account> attachApple(const CancelToken& token, std::string_view appleId);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace qh
