#pragma once
// The largest `state` reply and the largest state file the core can write,
// derived from the limits of every member it stores: 16 accounts and 1600
// records, every text at its byte limit and made of characters the JSON
// writer escapes to six bytes each. The static_asserts below tie them to the
// limits shared with the shell (core/base/bridge_limits.hpp): the core can
// always read back the file it wrote, and the shell always takes the reply.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "core/analysis/analyzer.hpp"
#include "core/analysis/deadline.hpp"
#include "core/base/bridge_limits.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/mail_address.hpp"
#include "core/mime/original_text.hpp"
#include "core/model/calendar_file.hpp"
#include "core/model/model.hpp"
#include "core/model/sender_address.hpp"
#include "core/store/intake.hpp"

namespace qh::largest {

// Members whose values are fixed texts or formats, bounded here.
inline constexpr std::size_t kIdBytes = 32;             // a digest in hexadecimal
inline constexpr std::size_t kDateBytes = 20;           // YYYY-MM-DDTHH:MM:SSZ
inline constexpr std::size_t kDeadlineBytes = 10;       // YYYY-MM-DD
inline constexpr std::size_t kInstantBytes = 40;        // RFC 3339 with nanoseconds and an offset
inline constexpr std::size_t kNumberBytes = 20;         // any 64-bit integer
inline constexpr std::size_t kBoolBytes = 5;            // false
inline constexpr std::size_t kMaxActionBytes = 64;      // the longest fixed action text
inline constexpr std::size_t kMaxCodeBytes = 32;        // an error code
inline constexpr std::size_t kMaxProviderBytes = 8;     // gmx, imap, apple
inline constexpr std::size_t kMaxPresetIdBytes = 16;    // an IMAP preset's identifier
inline constexpr std::size_t kMaxPresetLabelBytes = 32; // "IMAP", "GMX" or a preset's label
inline constexpr std::size_t kMaxHostBytes = 253;       // the longest host name
inline constexpr std::size_t kPresetListBytes = 1024;   // the five IMAP presets as JSON

constexpr std::size_t longest(std::initializer_list<std::size_t> sizes) {
    return std::max(sizes);
}

inline constexpr std::size_t kCategoryBytes = [] {
    std::size_t n = 0;
    for (std::string_view key : kCategoryKeys)
        n = std::max(n, key.size());
    return n;
}();
inline constexpr std::size_t kStatusBytes =
    longest({kStatusUrgent.size(), kStatusOpen.size(), kStatusRoutine.size(), kStatusInfo.size()});

// One member of a JSON object: "key":value, and its comma.
struct Member {
    std::string_view key;
    std::size_t valueBytes; // bytes of text before escaping, or of the value as written
    bool text = true;
};

constexpr std::size_t objectBytes(std::initializer_list<Member> members) {
    std::size_t n = 2; // the braces
    for (const Member& m : members)
        n += m.key.size() + 3 + 1 + (m.text ? 2 + limits::kJsonEscapeFactor * m.valueBytes : m.valueBytes);
    return n;
}

// A list of `count` values of `each` bytes: brackets and commas.
constexpr std::size_t listBytes(std::size_t count, std::size_t each) {
    return 2 + count * (each + 1);
}

// A record holds a mailbox's localId or an imported file's source, never
// both: the members, with their comma, of the larger of the two.
inline constexpr std::size_t kLocalIdOrSourceBytes =
    longest({objectBytes({{"localId", kLocalIdLimit}}),
             objectBytes({{"sourcePath", kSourcePathLimit}, {"sourceOffset", kNumberBytes, false}})}) -
    2;
static_assert(objectBytes({{"sourcePath", kSourcePathLimit}, {"sourceOffset", kNumberBytes, false}}) <=
                  objectBytes({{"localId", kLocalIdLimit}}),
              "an imported record's source must take no more room than a localId");

inline constexpr std::size_t kRecordBytes =
    kLocalIdOrSourceBytes + objectBytes({
                                {"id", kIdBytes},
                                {"account", longest({kIdBytes, kImportAccount.size()})},
                                {"messageId", kMessageIdLimit},
                                {"subject", kSubjectLimit},
                                {"sender", kSenderLimit},
                                {"date", kDateBytes},
                                {"sentDate", kDateBytes},
                                {"body", 0},
                                {"partial", kBoolBytes, false},
                                {"category", kCategoryBytes},
                                {"summary", longest({kSummaryLimit, kNoSummary.size()})},
                                {"excerpt", kExcerptLimit},
                                {"action", kMaxActionBytes},
                                {"evidence", kEvidenceLimit},
                                {"deadline", kDeadlineBytes},
                                {"status", kStatusBytes},
                                {"area", kCategoryBytes},
                                {"done", kBoolBytes, false},
                            });

inline constexpr std::size_t kCursorBytes =
    objectBytes({{"validity", kNumberBytes, false}, {"uid", kNumberBytes, false}});

inline constexpr std::size_t kAccountBytes = objectBytes({
    {"imapServer", kMaxHostBytes},
    {"imapPort", kNumberBytes, false},
    {"imapUsername", kMaxLoginBytes},
    {"imapPreset", kMaxPresetIdBytes},
    {"sessionOnly", kBoolBytes, false},
    {"retainKeychainEntry", kBoolBytes, false},
    {"id", kIdBytes},
    {"provider", kMaxProviderBytes},
    {"email", longest({kMaxAddressBytes, kMaxLoginBytes, kAppleEmailLimit})},
    {"label", longest({kAppleLabelLimit, kMaxPresetLabelBytes})},
    {"active", kBoolBytes, false},
    {"last", kInstantBytes},
    {"error", kMaxCodeBytes},
    {"sourceId", kMaxAppleIdBytes},
    {"revision", kNumberBytes, false},
    {"cursor", kCursorBytes, false},
    {"limited", kBoolBytes, false},
});

// Every sender rule: the longest address and area as one member each; both
// hold only characters the JSON writer copies unescaped (senderAddress).
inline constexpr std::size_t kSenderAreasBytes =
    2 + kMaxSenderAreas * (2 + kMaxSenderAddressBytes + 1 + 2 + kCategoryBytes + 1);

inline constexpr std::size_t kAccountListBytes = listBytes(kMaxAccounts, kAccountBytes);
inline constexpr std::size_t kRecordListBytes = listBytes(kMaxRecords, kRecordBytes);

// The state file, without its line feed.
inline constexpr std::size_t kStateFileBytes = objectBytes({
    {"version", kNumberBytes, false},
    {"accounts", kAccountListBytes, false},
    {"records", kRecordListBytes, false},
    {"senderAreas", kSenderAreasBytes, false},
    {"notifications", kBoolBytes, false},
    {"noticeDay", kDeadlineBytes},
});

// The reply to `state`, without its line feed.
inline constexpr std::size_t kStateReplyBytes = objectBytes({
    {"id", kNumberBytes, false},
    {"ok", kBoolBytes, false},
    {"data",
     objectBytes({{"imapPresets", kPresetListBytes, false},
                  {"accounts", kAccountListBytes, false},
                  {"records", kRecordListBytes, false},
                  {"senderAreas", kSenderAreasBytes, false},
                  {"notifications", kBoolBytes, false},
                  {"syncing", kBoolBytes, false}}),
     false},
});

// The reply to `file_import`, without its line feed: every path skipped with
// the longest name.
inline constexpr std::size_t kImportReplyBytes = objectBytes({
    {"id", kNumberBytes, false},
    {"ok", kBoolBytes, false},
    {"data",
     objectBytes({{"read", kNumberBytes, false},
                  {"added", kNumberBytes, false},
                  {"skipped", kNumberBytes, false},
                  {"files", kNumberBytes, false},
                  {"failed",
                   listBytes(kMaxImportPaths,
                             objectBytes({{"name", kMaxImportNameBytes}, {"reason", kMaxCodeBytes}})),
                   false},
                  {"limited", kBoolBytes, false}}),
     false},
});

// The reply to `message_original`: the header block (four decoded header
// fields, each within the raw message) and the body text.
inline constexpr std::size_t kOriginalReplyBytes = objectBytes({
    {"id", kNumberBytes, false},
    {"ok", kBoolBytes, false},
    {"data", objectBytes({{"text", kMaxOriginalTextBytes}}), false},
});

// One calendar event before JSON escaping: its fixed lines, the texts at their
// limits with every byte escaped to two, one subject twice (summary and
// reminder), and three more octets (CRLF and a space) for each folded line.
inline constexpr std::size_t kCalendarEventFixedBytes = 512;
inline constexpr std::size_t kCalendarEventTextBytes =
    2 * (2 * kSubjectLimit + kEvidenceLimit + kSenderLimit + kIdBytes + 8);
inline constexpr std::size_t kCalendarEventBytes =
    kCalendarEventFixedBytes + kCalendarEventTextBytes +
    3 * (kCalendarEventTextBytes / (kCalendarLineOctets - 4) + 16);
// The reply to `calendar_export`: every record with a deadline.
inline constexpr std::size_t kCalendarReplyBytes = objectBytes({
    {"id", kNumberBytes, false},
    {"ok", kBoolBytes, false},
    {"data", objectBytes({{"ics", 256 + kMaxRecords* kCalendarEventBytes}, {"count", kNumberBytes, false}}),
     false},
});

static_assert(kCalendarReplyBytes <= limits::kMaxCoreLineBytes,
              "the shell must take the largest calendar export");
static_assert(kImportReplyBytes <= limits::kMaxCoreLineBytes, "the shell must take the largest import reply");
static_assert(kOriginalReplyBytes <= limits::kMaxCoreLineBytes,
              "the shell must take the largest original message reply");
static_assert(kStateFileBytes + 1 <= limits::kStateFileReadLimit,
              "the core must be able to read back the largest state file it writes");
static_assert(kStateReplyBytes <= limits::kMaxCoreLineBytes,
              "the shell must take the largest state reply the core writes");
static_assert(limits::kMaxCoreUnreadBytes >= limits::kMaxCoreLineBytes);

} // namespace qh::largest
