// The Engine's face: builds its parts and hands each call to the part that
// answers for it.
#include "core/engine/engine.hpp"

#include "core/engine/internal/account_gate.hpp"
#include "core/engine/internal/accounts.hpp"
#include "core/engine/internal/code_sign_in.hpp"
#include "core/engine/internal/engine_context.hpp"
#include "core/engine/internal/records.hpp"
#include "core/engine/internal/session_secrets.hpp"
#include "core/engine/internal/shown_records.hpp"
#include "core/engine/internal/synchronisation.hpp"

namespace qh {

// `CodeSignIn` uses the bare address directly for the vault and the session secrets. Changing the
// form for "gmx" accounts here would separate them from the passwords stored there.
std::string secretKey(const Account& account) {
    if (account.provider == "imap") return "imap:" + account.id;
    return account.email;
}

// Compares the exact provider text; "gmx" is the value that `CodeSignIn::confirm` gives to
// accounts it adds. A new provider read by the core has to be added here.
bool isDirect(const Account& account) {
    return account.provider == "gmx" || account.provider == "imap";
}

// In construction order: each part is built after the parts it is lent.
struct Engine::Parts {
    explicit Parts(EngineContext shared) : context(std::move(shared)) {}

    // Members are initialised in this order and destroyed in reverse, so a part is gone before the
    // parts it refers to. Moving a line up past something it is lent would hand out a reference to
    // an object not yet built.
    EngineContext context;
    AccountGate gate;
    SessionSecrets secrets;
    Synchronisation sync{context, secrets};
    CodeSignIn signIn{context, gate, secrets, sync};
    Accounts accounts{context, gate, secrets, signIn, sync};
    Records records{context, sync};
};

// The default argument covers only an omitted `utcOffset`. One passed in empty is replaced here,
// because calling an empty `std::function` throws.
Engine::Engine(Store& store, Vault& vault, WallClock now, EventSink notify,
               std::shared_ptr<const RuleTables> rules, MailAccess mail, UtcOffset utcOffset)
    : parts_(std::make_unique<Parts>(
          EngineContext{store, vault, std::move(now), std::move(notify), std::move(rules), std::move(mail),
                        utcOffset ? std::move(utcOffset) : UtcOffset(systemUtcOffset)})) {}

// Defined here because `unique_ptr` needs the complete `Parts` to delete it, and the header only
// declares that type.
Engine::~Engine() = default;

Snapshot Engine::snapshot() const {
    Snapshot snap;
    // Model and encoded form come from a single `view` call, so no store change can fall between
    // two separate reads.
    Store::View stored = parts_->context.store.view();
    snap.model = std::move(stored.model);
    snap.encoded = std::move(stored.encoded);
    // Uses `snap.model`, since `stored.model` has been moved from by now.
    snap.records = shownRecords(*snap.model);
    // Read separately from the store view, so a pass may begin or end between the two; the flag
    // does not describe the exact moment of the model.
    snap.syncing = syncing();
    return snap;
}

bool Engine::syncing() const {
    return parts_->sync.syncing();
}

// Like the other forwarding calls below, this adds no lock and no check; argument rules and the
// lock order are kept by the part that is called.
Status Engine::updateRecord(const CancelToken& token, std::string_view id, std::string_view action,
                            std::string_view area, bool value) {
    return parts_->records.updateRecord(token, id, action, area, value);
}

Result<ImportResult> Engine::importPaths(const CancelToken& token, const std::vector<std::string>& paths) {
    return parts_->records.importPaths(token, paths);
}

Result<std::int64_t> Engine::removeImported(const CancelToken& token) {
    return parts_->records.removeImported(token);
}

Result<OriginalMessage> Engine::messageOriginal(const CancelToken& token, std::string_view id) {
    return parts_->records.messageOriginal(token, id);
}

Result<CalendarExport> Engine::exportCalendar(const std::optional<std::vector<std::string>>& ids) const {
    // The snapshot stays in a named local so that its model outlives the call: the export reads
    // the records through pointers. The result holds its own text and needs no snapshot.
    const Snapshot shown = snapshot();
    return parts_->records.exportCalendar(shown.records, ids);
}

Status Engine::setSenderArea(const CancelToken& token, std::string_view sender, std::string_view area) {
    return parts_->records.setSenderArea(token, sender, area);
}

Status Engine::removeSenderArea(const CancelToken& token, std::string_view sender) {
    return parts_->records.removeSenderArea(token, sender);
}

Status Engine::setNotifications(const CancelToken& token, bool enabled) {
    return parts_->records.setNotifications(token, enabled);
}

void Engine::enqueue() {
    parts_->sync.enqueue();
}

// Occupies its caller until the token ends, so it needs a task of its own, apart from the one
// running `expire`.
void Engine::poll(const CancelToken& token) {
    parts_->sync.poll(token);
}

void Engine::expire(const CancelToken& token) {
    // `Synchronisation` is built before `CodeSignIn` and is not lent it, so this callback joins
    // the ticker to the challenges. The clock is read on each call, not once at the start. It
    // captures `this`, so the Engine must outlive the ticker.
    parts_->sync.expiryTicker(token, [this] { parts_->signIn.expire(parts_->context.now()); });
}

void Engine::syncAll(const CancelToken& token) {
    parts_->sync.syncAll(token);
}

void Engine::syncAccount(const CancelToken& token, const Account& account) {
    parts_->sync.syncAccount(token, account);
}

bool Engine::passRequested() const {
    return parts_->sync.passRequested();
}

// Password and challenge token have the same type, so swapping them would compile; the order must
// match `CodeSignIn::begin`.
Result<ChallengeView> Engine::begin(const CancelToken& token, std::string_view address,
                                    std::string_view password, std::string_view challengeToken) {
    return parts_->signIn.begin(token, address, password, challengeToken);
}

// Here the challenge token comes before the typed code, and both are again plain text views that
// the compiler cannot tell apart.
Result<Account> Engine::confirm(const CancelToken& token, std::string_view address,
                                std::string_view challengeToken, std::string_view code) {
    return parts_->signIn.confirm(token, address, challengeToken, code);
}

// The follow-up to a `confirm` with a typed password, which leaves the account session-only; a
// sign-in from the keychain does not need it.
Status Engine::remember(const CancelToken& token, std::string_view accountId) {
    return parts_->accounts.remember(token, accountId);
}

Result<Account> Engine::attachIMAP(const CancelToken& token, const IMAPOptions& options) {
    return parts_->accounts.attachIMAP(token, options);
}

Status Engine::disconnect(const CancelToken& token, std::string_view accountId, bool remove) {
    return parts_->accounts.disconnect(token, accountId, remove);
}

Result<std::vector<AppleAccount>> Engine::listApple(const CancelToken& token) {
    return parts_->accounts.listApple(token);
}

// Goes to the same `Accounts` object as `listApple`, which keeps the listing between the two
// requests.
Result<Account> Engine::attachApple(const CancelToken& token, std::string_view appleId) {
    return parts_->accounts.attachApple(token, appleId);
}

} // namespace qh
