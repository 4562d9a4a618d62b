/*
 * Turns incoming messages into analysed records and adds the new ones to a model. Identity comes
 * first: recordId is taken from the message as it arrived, before any text is cleaned or clipped.
 * insertRecords does all the work in one pass, while prepareRecords and insertPreparedRecords
 * split it so that the analysis can run earlier. Both ways end by sorting and capping the list.
 */
#include "core/store/intake.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/base/ascii.hpp"
#include "core/model/sender_address.hpp"
#include "core/model/text.hpp"

namespace qh {

std::string messageKey(const Message& m) {
    if (const auto id = trimAscii(m.messageId); !id.empty()) return std::string(id);
    if (!m.localId.empty()) return m.localId;
    std::string joined;
    joined.reserve(m.subject.size() + m.sender.size() + m.date.size() + m.body.size() + 3);
    // The NUL bytes keep the fields apart: without them, subject "ab" with sender "c" would join
    // to the same text as "a" with "bc".
    joined.append(m.subject).append(1, '\0').append(m.sender).append(1, '\0').append(m.date).append(1, '\0');
    joined.append(m.body);
    return digest(joined);
}

std::string recordId(std::string_view account, const Message& message) {
    std::string text(account);
    text += '\0';
    text += messageKey(message);
    return digest(text);
}

void trimMessage(Message& m) {
    m.localId = clipText(m.localId, kLocalIdLimit);
    m.messageId = clipText(m.messageId, kMessageIdLimit);
    m.date = canonicalDate(m.date);
    m.sentDate = canonicalDate(m.sentDate);
}

namespace {

// The record of one message whose id is already known: headers cleaned, body
// analysed and dropped, identifiers and dates trimmed.
Record makeRecord(std::string_view account, std::string id, Message m, const RuleTables& rules) {
    m.subject = cleanHeader(m.subject, kSubjectLimit);
    m.sender = cleanHeader(m.sender, kSenderLimit);
    m.body = clipText(m.body, kAnalysedBodyLimit);
    Record record;
    // The analysis needs the body and sees the dates as they arrived, so clearing the body and
    // trimming must come after it.
    record.brief = analyzeMessage(rules, m);
    m.body.clear();
    trimMessage(m);
    record.id = std::move(id);
    record.account = std::string(account);
    record.message = std::move(m);
    return record;
}

std::unordered_set<std::string> knownIds(const Model& model, std::size_t more) {
    std::unordered_set<std::string> known;
    known.reserve(model.records.size() + more);
    for (const auto& r : model.records)
        known.insert(r.id);
    return known;
}

// A new record from a sender with a rule lands in the rule's area.
void applySenderArea(const SenderAreas& areas, Record& record) {
    if (areas.empty()) return;
    const auto rule = areas.find(senderAddress(record.message.sender));
    if (rule != areas.end()) record.area = rule->second;
}

// Newest first (stable), at most 1600.
void sortAndCap(Model& model) {
    std::stable_sort(model.records.begin(), model.records.end(),
                     [](const Record& a, const Record& b) { return a.message.date > b.message.date; });
    if (model.records.size() > kMaxRecords) model.records.resize(kMaxRecords);
}

} // namespace

std::vector<Record> prepareRecords(std::string_view account, std::vector<Message> messages,
                                   const RuleTables& rules) {
    std::vector<Record> records;
    records.reserve(messages.size());
    for (Message& m : messages) {
        std::string id = recordId(account, m);
        records.push_back(makeRecord(account, std::move(id), std::move(m), rules));
    }
    return records;
}

std::size_t insertPreparedRecords(Model& model, std::vector<Record> records) {
    std::unordered_set<std::string> known = knownIds(model, records.size());
    std::size_t added = 0;
    for (Record& record : records) {
        // insert() reports false for an id that is in the model or came earlier in this batch, so
        // one set covers both kinds of repeat.
        if (!known.insert(record.id).second) continue;
        applySenderArea(model.senderAreas, record);
        model.records.push_back(std::move(record));
        ++added;
    }
    sortAndCap(model);
    return added;
}

std::size_t insertRecords(Model& model, std::string_view account, std::vector<Message> messages,
                          const RuleTables& rules) {
    std::unordered_set<std::string> known = knownIds(model, messages.size());
    std::size_t added = 0;
    for (Message& m : messages) {
        // Must precede makeRecord, which takes the message over and clips the fields that the id
        // is made from.
        std::string id = recordId(account, m);
        if (!known.insert(id).second) continue;
        model.records.push_back(makeRecord(account, std::move(id), std::move(m), rules));
        applySenderArea(model.senderAreas, model.records.back());
        ++added;
    }
    sortAndCap(model);
    return added;
}

} // namespace qh
