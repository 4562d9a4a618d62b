/*
 * Turns accounts, records and the whole model into JSON text and fills them again from parsed
 * JSON. Writers stream into a JsonWriter and nest by overload, so a record reaches the state file
 * and a snapshot through the same writer. Readers check that they have an object, then fill the
 * caller's object member by member and stop at the first failure, which can leave it partly
 * filled. Lists and sender rules are gathered in a local first and replace the target only when
 * complete. Limits on version and counts are not checked here; Store::open does that after
 * reading.
 */
#include <limits>

#include "core/model/calendar_file.hpp"
#include "core/model/model.hpp"
#include "core/model/sender_address.hpp"

namespace qh {

// The table is static, so the returned reference stays valid for the life of the program. The
// snapshot writer lists the presets in this order.
const std::array<IMAPPreset, 5>& imapPresets() {
    static constexpr std::array<IMAPPreset, 5> kPresets{{
        {"webde", "WEB.DE", "imap.web.de"},
        {"icloud", "iCloud Mail", "imap.mail.me.com"},
        {"yahoo", "Yahoo Mail", "imap.mail.yahoo.com"},
        {"mailbox", "mailbox.org", "imap.mailbox.org"},
        {"telekom", "Telekom Mail", "secureimap.t-online.de"},
    }};
    return kPresets;
}

namespace {

// Writes no braces: a record holds its message's members flat, beside its own, so the caller must
// have opened the object and must close it. readMessageMembers reads the same flat layout.
void writeMessageMembers(JsonWriter& w, const Message& m) {
    w.optMember("localId", m.localId)
        .optMember("messageId", m.messageId)
        .member("subject", m.subject)
        .member("sender", m.sender)
        .optMember("date", m.date)
        .optMember("sentDate", m.sentDate)
        .optMember("body", m.body)
        .optMember("partial", m.partial);
}

// The overload of writeJson is chosen by T, so a new element type needs only its own writeJson.
// The caller must have written the key already.
template <class T> void writeList(JsonWriter& w, const std::vector<T>& items) {
    w.beginArray();
    for (const auto& item : items)
        writeJson(w, item);
    w.endArray();
}

// Applies every reader in turn and stops at the first failure.
template <class... Steps> Status all(Steps&&... steps) {
    Status st;
    ((st = st ? steps() : st), ...);
    return st;
}

Status requireObject(const json::Value& v, const char* what) {
    if (!v.is_object()) return fail(Error::plain(std::string("json: ") + what + " is not an object"));
    return {};
}

// A string member is copied out of a value that stays, and moved out of one
// that is dropped after reading.
Status readString(const json::Value& v, std::string_view key, std::string& out) {
    return json::read(v, key, out);
}
Status readString(json::Value& v, std::string_view key, std::string& out) {
    return json::take(v, key, out);
}

// V is deduced with or without const, and that picks the readString overload: a const value is
// copied from, a modifiable one loses its strings to m. The object check is left to the callers,
// because a message's members may sit inside a record.
template <class V> Status readMessageMembers(V& v, Message& m) {
    return all(
        [&] { return readString(v, "localId", m.localId); },
        [&] { return readString(v, "messageId", m.messageId); },
        [&] { return readString(v, "subject", m.subject); },
        [&] { return readString(v, "sender", m.sender); }, [&] { return readString(v, "date", m.date); },
        [&] { return readString(v, "sentDate", m.sentDate); }, [&] { return readString(v, "body", m.body); },
        [&] { return json::read(v, "partial", m.partial); });
}

// One body serves both the copying and the moving form, so a member added here is read by both.
// After the moving form, v must not be read again for its strings.
template <class V> Status readRecord(V& v, Record& r) {
    if (auto st = requireObject(v, "record"); !st) return st;
    Brief& b = r.brief;
    return all([&] { return readString(v, "id", r.id); }, [&] { return readString(v, "account", r.account); },
               [&] { return readMessageMembers(v, r.message); },
               [&] { return readString(v, "category", b.category); },
               [&] { return readString(v, "summary", b.summary); },
               [&] { return readString(v, "excerpt", b.excerpt); },
               [&] { return readString(v, "action", b.action); },
               [&] { return readString(v, "evidence", b.evidence); },
               [&] { return readString(v, "deadline", b.deadline); },
               [&] { return readString(v, "status", b.status); },
               [&] { return readString(v, "area", r.area); }, [&] { return json::read(v, "done", r.done); },
               [&] { return readString(v, "sourcePath", r.sourcePath); },
               [&] { return json::read(v, "sourceOffset", r.sourceOffset); });
}

// A missing or null member leaves `out` as it was and counts as success. Text that does not parse
// fails the read, unlike canonicalDate, which turns it into an empty string.
Status readTime(const json::Value& v, std::string_view key, Instant& out) {
    const json::Value* t = json::member(v, key);
    if (t == nullptr || t->is_null()) return {};
    std::string text;
    if (!json::asString(*t, text)) return fail(Error::plain("json: time is not a string"));
    const auto parsed = parseRfc3339(text);
    if (!parsed) return fail(Error::plain("json: malformed time"));
    out = parsed->instant;
    return {};
}

// Writes the key as well as the object, so the caller must be inside an open object. The sender
// addresses serve as member names.
void writeSenderAreas(JsonWriter& w, const SenderAreas& areas) {
    w.key("senderAreas").beginObject();
    for (const auto& [sender, area] : areas)
        w.member(sender, area);
    w.endObject();
}

// An object of sender -> area texts; a missing or null member is no rule. A
// rule whose sender is not in its lower-cased form or whose area is no
// category key could never have been set, and is dropped.
Status readSenderAreas(const json::Value& v, SenderAreas& out) {
    const json::Value* areas = json::member(v, "senderAreas");
    if (areas == nullptr || areas->is_null()) return {};
    if (auto st = requireObject(*areas, "senderAreas"); !st) return st;
    // Collected apart from `out`, so that an entry which is not a string fails the read without
    // leaving half of the rules behind.
    SenderAreas read;
    for (auto it = areas->begin(); it != areas->end(); ++it) {
        std::string area;
        if (!json::asString(it.value(), area)) return fail(Error::plain("json: sender area is not a string"));
        if (isCategoryKey(area) && senderAddress(it.key()) == it.key())
            read.insert_or_assign(it.key(), std::move(area));
    }
    out = std::move(read);
    return {};
}

// A day that is no calendar date could never have been written, and is
// dropped: the next deadline notice is then simply not held back.
Status readNoticeDay(const json::Value& v, std::string& out) {
    std::string day;
    if (auto st = readString(v, "noticeDay", day); !st) return st;
    // The day is tested before it is moved from. An invalid one becomes the empty string and the
    // read still succeeds, so a bad day does not make the whole state unreadable.
    out = deadlineDay(day) ? std::move(day) : std::string();
    return {};
}

// A missing or null list leaves `out` untouched; any other value that is not an array is an error.
// `out` is replaced only after the last element was read.
template <class T> Status readList(const json::Value& v, std::string_view key, std::vector<T>& out) {
    const json::Value* list = json::member(v, key);
    if (list == nullptr || list->is_null()) return {};
    if (!list->is_array()) return fail(Error::plain("json: " + std::string(key) + " is not a list"));
    std::vector<T> items;
    items.reserve(list->size());
    for (const auto& item : *list) {
        T value{};
        // A null element stays a default-made T and still takes its place, so a list of three with
        // a null in the middle gives three items. Store::open treats null records the same way.
        if (!item.is_null())
            if (auto st = readJson(item, value); !st) return st;
        items.push_back(std::move(value));
    }
    out = std::move(items);
    return {};
}

} // namespace

void writeJson(JsonWriter& w, const Message& m) {
    w.beginObject();
    writeMessageMembers(w, m);
    w.endObject();
}

void writeJson(JsonWriter& w, const Account& a) {
    w.beginObject()
        .optMember("imapServer", a.imapServer)
        .optMember("imapPort", a.imapPort)
        .optMember("imapUsername", a.imapUsername)
        .optMember("imapPreset", a.imapPreset)
        .optMember("sessionOnly", a.sessionOnly)
        .optMember("retainKeychainEntry", a.retainKeychainEntry)
        .member("id", a.id)
        .member("provider", a.provider)
        .member("email", a.email)
        .member("label", a.label)
        .member("active", a.active)
        .member("last", a.last)
        .optMember("error", a.error)
        .optMember("sourceId", a.sourceId)
        .member("revision", a.revision);
    // The cursor is an object of its own and is written even when both numbers are zero. Brace
    // initialisation widens them to 64 bits and would not compile if a value could be narrowed.
    w.key("cursor")
        .beginObject()
        .member("validity", std::uint64_t{a.cursor.validity})
        .member("uid", std::uint64_t{a.cursor.uid})
        .endObject();
    w.optMember("limited", a.limited).endObject();
}

void writeJson(JsonWriter& w, const Record& r) {
    w.beginObject().member("id", r.id).member("account", r.account);
    writeMessageMembers(w, r.message);
    const Brief& b = r.brief;
    w.member("category", b.category)
        .member("summary", b.summary)
        .optMember("excerpt", b.excerpt)
        .optMember("action", b.action)
        .optMember("evidence", b.evidence)
        .optMember("deadline", b.deadline)
        .member("status", b.status)
        .optMember("area", r.area)
        .optMember("done", r.done)
        .optMember("sourcePath", r.sourcePath);
    // Zero is not written, which saves the member in records that have no offset.
    if (r.sourceOffset != 0) w.member("sourceOffset", r.sourceOffset);
    w.endObject();
}

// Writes everything but the records itself and calls writeRecord once per index, in order, inside
// the open array. The callback must write exactly one JSON value; this lets encodeModelReusing
// insert text it already has. Empty sender rules are left out here, while a snapshot writes them
// as an empty object.
void writeModel(JsonWriter& w, const Model& m,
                const std::function<void(JsonWriter&, std::size_t)>& writeRecord) {
    w.beginObject().member("version", m.version).key("accounts");
    writeList(w, m.accounts);
    w.key("records").beginArray();
    for (std::size_t i = 0; i < m.records.size(); ++i)
        writeRecord(w, i);
    w.endArray();
    if (!m.senderAreas.empty()) writeSenderAreas(w, m.senderAreas);
    // Written only when notifications are off; a snapshot, in contrast, states the value either
    // way.
    if (!m.notifications) w.member("notifications", false);
    w.optMember("noticeDay", m.noticeDay).endObject();
}

void writeJson(JsonWriter& w, const Model& m) {
    writeModel(w, m, [&m](JsonWriter& out, std::size_t i) { writeJson(out, m.records[i]); });
}

// s.records holds pointers into s.model->records, so a snapshot may show a selection or another
// order without copying records. The pointers must belong to that very vector, because their
// distance from its start is used as an index below.
void writeJson(JsonWriter& w, const Snapshot& s) {
    w.beginObject().key("imapPresets").beginArray();
    for (const auto& p : imapPresets())
        w.beginObject().member("id", p.id).member("label", p.label).member("server", p.server).endObject();
    w.endArray().key("accounts");
    writeList(w, s.model->accounts);
    w.key("records").beginArray();
    // Stored text may be absent, or may not have one entry per record; then the records are
    // encoded one by one. The count is all that is compared, so s.encoded must have been made from
    // s.model.
    const bool reuse = s.encoded && s.encoded->records.size() == s.model->records.size();
    for (const Record* r : s.records) {
        if (!reuse) {
            writeJson(w, *r);
            continue;
        }
        // The pointer's distance from the start of the vector is the record's index. A pointer to
        // the fourth record gives 3, and entry 3 holds the offset and length of that record's JSON
        // in the encoded text.
        const auto [offset, length] =
            s.encoded->records[static_cast<std::size_t>(r - s.model->records.data())];
        w.raw(std::string_view(s.encoded->text).substr(offset, length));
    }
    w.endArray();
    writeSenderAreas(w, s.model->senderAreas);
    w.member("notifications", s.model->notifications).member("syncing", s.syncing).endObject();
}

Status readJson(const json::Value& v, Message& m) {
    if (auto st = requireObject(v, "message"); !st) return st;
    return readMessageMembers(v, m);
}

Status readJson(const json::Value& v, Account& a) {
    if (auto st = requireObject(v, "account"); !st) return st;
    Status st =
        all([&] { return json::read(v, "imapServer", a.imapServer); },
            [&] { return json::read(v, "imapPort", a.imapPort); },
            [&] { return json::read(v, "imapUsername", a.imapUsername); },
            [&] { return json::read(v, "imapPreset", a.imapPreset); },
            [&] { return json::read(v, "sessionOnly", a.sessionOnly); },
            [&] { return json::read(v, "retainKeychainEntry", a.retainKeychainEntry); },
            [&] { return json::read(v, "id", a.id); }, [&] { return json::read(v, "provider", a.provider); },
            [&] { return json::read(v, "email", a.email); }, [&] { return json::read(v, "label", a.label); },
            [&] { return json::read(v, "active", a.active); }, [&] { return readTime(v, "last", a.last); },
            [&] { return json::read(v, "error", a.error); },
            [&] { return json::read(v, "sourceId", a.sourceId); },
            [&] { return json::read(v, "revision", a.revision); },
            [&] { return json::read(v, "limited", a.limited); });
    // Checked before the cursor is looked at, so that the first error is the one reported. A
    // missing or null cursor leaves a.cursor as it was.
    if (!st) return st;
    const json::Value* cursor = json::member(v, "cursor");
    if (cursor == nullptr || cursor->is_null()) return {};
    if (auto c = requireObject(*cursor, "cursor"); !c) return c;
    return all([&] { return json::read(*cursor, "validity", a.cursor.validity); },
               [&] { return json::read(*cursor, "uid", a.cursor.uid); });
}

Status readJson(const json::Value& v, Record& r) {
    return readRecord(v, r);
}

// The named parameter v is a modifiable lvalue here, so readRecord is instantiated without const
// and moves the strings out. Store::open uses this form for records it drops after reading.
Status readJson(json::Value&& v, Record& r) {
    return readRecord(v, r);
}

// Does not judge the version or the number of entries. Store::open checks those afterwards and
// also replaces m.records with the records it collected while parsing.
Status readJson(const json::Value& v, Model& m) {
    if (auto st = requireObject(v, "model"); !st) return st;
    return all([&] { return json::read(v, "version", m.version); },
               [&] { return readList(v, "accounts", m.accounts); },
               [&] { return readList(v, "records", m.records); },
               [&] { return readSenderAreas(v, m.senderAreas); },
               [&] { return json::read(v, "notifications", m.notifications); },
               [&] { return readNoticeDay(v, m.noticeDay); });
}

} // namespace qh
