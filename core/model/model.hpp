#pragma once
// The records of the state file and of the `state` reply, with their JSON
// form. Member order in JSON is the declaration order below; members marked
// "omitted when empty" are left out when false, zero or the empty string.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/json_reader.hpp"
#include "core/base/json_writer.hpp"
#include "core/base/time.hpp"

namespace qh {

inline constexpr std::size_t kMaxAccounts = 16;
inline constexpr std::size_t kMaxRecords = 1600;
inline constexpr std::int64_t kModelVersion = 1;
inline constexpr std::string_view kImportAccount = "import";
// The category keys of a brief; a record's `area` is empty or one of them.
// The first is the category of a message no rule claims.
inline constexpr std::array<std::string_view, 7> kCategoryKeys{"privat", "beruf",        "studium", "einkauf",
                                                               "reisen", "versicherung", "finanzen"};
[[nodiscard]] inline bool isCategoryKey(std::string_view key) {
    for (const std::string_view k : kCategoryKeys)
        if (k == key) return true;
    return false;
}
// Sender rules: at most this many, each a lower-cased address mapped to a
// category key.
inline constexpr std::size_t kMaxSenderAreas = 500;
// Bytes of body text the analysis reads, and so also the text a decoder keeps.
inline constexpr std::size_t kAnalysedBodyLimit = 20000;

// Position of an account in its IMAP inbox.
struct Cursor {
    std::uint32_t validity = 0;
    std::uint32_t uid = 0;
    bool operator==(const Cursor&) const = default;
};

// One message as a reader produces it; `body` is only ever filled in transit.
struct Message {
    std::string localId;   // omitted when empty
    std::string messageId; // omitted when empty
    std::string subject;
    std::string sender;
    std::string date;     // omitted when empty
    std::string sentDate; // omitted when empty
    std::string body;     // omitted when empty
    bool partial = false; // omitted when empty
    bool operator==(const Message&) const = default;
};

// The analysis of one message.
struct Brief {
    std::string category;
    std::string summary;
    std::string excerpt;  // omitted when empty
    std::string action;   // omitted when empty
    std::string evidence; // omitted when empty
    std::string deadline; // omitted when empty
    std::string status;
    bool operator==(const Brief&) const = default;
};

struct Record {
    std::string id;
    std::string account;
    Message message;
    Brief brief;
    std::string area;  // omitted when empty
    bool done = false; // omitted when empty
    // Imported records: the absolute path of the file the message came from,
    // and the byte offset of its separator line in an .mbox (0 otherwise).
    std::string sourcePath;         // omitted when empty
    std::uint64_t sourceOffset = 0; // omitted when empty
    bool operator==(const Record&) const = default;
};

struct Account {
    std::string imapServer;           // omitted when empty
    std::int64_t imapPort = 0;        // omitted when empty
    std::string imapUsername;         // omitted when empty
    std::string imapPreset;           // omitted when empty
    bool sessionOnly = false;         // omitted when empty
    bool retainKeychainEntry = false; // omitted when empty
    std::string id;
    std::string provider;
    std::string email;
    std::string label;
    bool active = false;
    Instant last;         // the zero time before the first synchronisation
    std::string error;    // omitted when empty
    std::string sourceId; // omitted when empty
    std::uint64_t revision = 0;
    Cursor cursor;
    bool limited = false; // omitted when empty
    bool operator==(const Account&) const = default;
};

// Lower-cased sender address -> the area new mail from it gets at intake.
using SenderAreas = std::map<std::string, std::string, std::less<>>;

struct Model {
    std::int64_t version = kModelVersion;
    std::vector<Account> accounts;
    std::vector<Record> records;
    SenderAreas senderAreas;   // omitted when empty
    bool notifications = true; // desktop notices on; written only when false
    std::string noticeDay;     // YYYY-MM-DD of the last daily deadline notice; omitted when empty
};

struct IMAPPreset {
    std::string_view id;
    std::string_view label;
    std::string_view server;
};
// The fixed list of IMAP presets, always all five, in this order.
const std::array<IMAPPreset, 5>& imapPresets();

// A model's records as writeJson(Record) already wrote them: record i is
// text.substr(records[i].first, records[i].second).
struct EncodedRecords {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> records; // offset and length
};

// The result of the `state` action: a view of one stored model.
struct Snapshot {
    std::shared_ptr<const Model> model; // every account, as stored
    std::vector<const Record*> records; // the visible records of `model`, in store order
    bool syncing = false;
    // `model`'s records already encoded (the store keeps them from its last
    // write), copied into the reply instead of encoded again; may be null.
    std::shared_ptr<const EncodedRecords> encoded;
};

void writeJson(JsonWriter& w, const Message& m);
void writeJson(JsonWriter& w, const Account& a);
void writeJson(JsonWriter& w, const Record& r);
void writeJson(JsonWriter& w, const Model& m);
// The model as writeJson writes it, except that `writeRecord(w, i)` writes
// record i (a writer that keeps encoded records can copy them).
void writeModel(JsonWriter& w, const Model& m,
                const std::function<void(JsonWriter&, std::size_t)>& writeRecord);
void writeJson(JsonWriter& w, const Snapshot& s);

// Decoding with case-insensitive keys; unknown keys ignored; a missing or null
// key keeps the default; a type mismatch is an error.
Status readJson(const json::Value& v, Message& out);
Status readJson(const json::Value& v, Account& out);
Status readJson(const json::Value& v, Record& out);
// As above, moving the strings out of `v`, which is dropped afterwards.
Status readJson(json::Value&& v, Record& out);
Status readJson(const json::Value& v, Model& out);

} // namespace qh
