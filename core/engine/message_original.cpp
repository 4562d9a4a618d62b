// A record's original read again for display: from the mailbox, from the
// imported file, or, for Apple Mail, only its Message-ID for the shell.
#include <algorithm>

#include "core/base/codes.hpp"
#include "core/base/wipe.hpp"
#include "core/engine/internal/account_lookup.hpp"
#include "core/engine/internal/records.hpp"
#include "core/engine/internal/synchronisation.hpp"
#include "core/mime/mailfile_original.hpp"
#include "core/mime/original_text.hpp"
#include "core/store/intake.hpp"

namespace qh {

namespace {

// The mailbox position of a local id "validity:uid"; nothing when malformed.
std::optional<Cursor> mailboxPosition(std::string_view localId) {
    // "7:42" gives validity 7 and uid 42. A zero in either half counts as malformed.
    const std::size_t colon = localId.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const Cursor at{uint32Number(localId.substr(0, colon)), uint32Number(localId.substr(colon + 1))};
    if (at.validity == 0 || at.uid == 0) return std::nullopt;
    return at;
}

// The readable text of raw message bytes.
Result<OriginalMessage> readable(std::string_view raw) {
    auto text = originalText(raw);
    if (!text) return fail(codes::kOriginalMissing);
    return OriginalMessage{std::move(*text), {}};
}

// The record keeps only a path and an offset, so the file is read again and the id recomputed from
// the message found there. A different id means that another message now lies at that place.
Result<OriginalMessage> importedOriginal(const Record& record) {
    if (record.sourcePath.empty()) return fail(codes::kOriginalUnavailable);
    auto file = readOriginalFile(record.sourcePath, record.sourceOffset);
    if (!file) return fail(file.error());
    // The file may have been replaced: the message there must be the one
    // the record was made from.
    const std::optional<Message>& imported = file->imported;
    if (!imported.has_value() || recordId(kImportAccount, imported.value()) != record.id)
        return fail(codes::kOriginalMissing);
    return readable(file->raw);
}

} // namespace

// Writes exactly one member: the Message-ID when there is one, otherwise the text, even if that is
// empty.
void writeJson(JsonWriter& w, const OriginalMessage& original) {
    w.beginObject();
    if (!original.messageId.empty()) {
        w.member("messageId", std::string_view(original.messageId));
    } else {
        w.member("text", std::string_view(original.text));
    }
    w.endObject();
}

// The position is checked before the password is fetched, so a malformed local id costs no vault
// read or connection.
Result<std::string> Records::mailboxOriginal(const CancelToken& token, const Account& account,
                                             const Record& record) {
    const auto at = mailboxPosition(record.message.localId);
    if (!at) return fail(codes::kOriginalUnavailable);
    auto secret = sync_.accountSecret(token, account);
    if (!secret) return fail(secret.error());
    // Set up right after the password arrives, so that the early return below is covered as well
    // as the normal one.
    const WipeOnExit wipeSecret(*secret);
    auto client = sync_.mailClient(account);
    if (!client) return fail(client.error());
    return (*client)->Original(token, Synchronisation::loginName(account), *secret, *at);
}

// Chooses the source by the record's account: the imported file, the Message-ID alone for an
// account that is not direct, or the mailbox. An unknown id is a missing record, while an owner
// that is gone or inactive makes the original unavailable.
Result<OriginalMessage> Records::messageOriginal(const CancelToken& token, std::string_view id) {
    // `record` and `owner` point into this snapshot, so it must stay held until the mailbox read
    // is over.
    const auto model = context_.store.snapshot();
    const auto record = std::find_if(model->records.begin(), model->records.end(),
                                     [&](const Record& r) { return r.id == id; });
    if (record == model->records.end()) return fail(codes::kRecordMissing);
    if (record->account == kImportAccount) return importedOriginal(*record);
    const Account* owner = findAccount(*model, record->account);
    if (owner == nullptr || !owner->active) return fail(codes::kOriginalUnavailable);
    if (!isDirect(*owner)) {
        if (record->message.messageId.empty()) return fail(codes::kOriginalUnavailable);
        return OriginalMessage{{}, record->message.messageId};
    }
    auto raw = mailboxOriginal(token, *owner, *record);
    if (!raw) return fail(unlessEnded(token, std::move(raw.error())));
    return readable(*raw);
}

} // namespace qh
