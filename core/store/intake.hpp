#pragma once
// Record intake: the only way new messages reach the store. Runs inside a
// store change on the change's copy of the model.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/analysis/analyzer.hpp"
#include "core/model/model.hpp"

namespace qh {

inline constexpr std::size_t kSubjectLimit = 540;
inline constexpr std::size_t kSenderLimit = 390;
inline constexpr std::size_t kLocalIdLimit = 650;
inline constexpr std::size_t kMessageIdLimit = 990;
// Longest source path an imported record keeps; a record from a longer path
// keeps none rather than a wrong one. An imported record has no localId, and
// its source takes no more room in the state file than a localId does.
inline constexpr std::size_t kSourcePathLimit = 640;

// The key that identifies a message within its account: the trimmed
// Message-ID, else the local identifier, else a digest of subject, sender,
// date and body joined by NUL bytes.
std::string messageKey(const Message& message);
// digest(account, NUL, key).
std::string recordId(std::string_view account, const Message& message);

// Clips localId (650 bytes) and messageId (990 bytes) and replaces both dates
// by their canonical UTC form (empty when unreadable).
void trimMessage(Message& message);

// Messages made into records of `account` ahead of a store change, so that
// the analysis need not run under the store's lock: each record as
// insertRecords would add it, in message order. Repeats are kept here; the
// insertion skips them.
std::vector<Record> prepareRecords(std::string_view account, std::vector<Message> messages,
                                   const RuleTables& rules);

// Adds the prepared records whose id is not yet in the model (nor earlier in
// `records`), each in the area of its sender's rule if there is one, then sorts and caps as insertRecords
// does. Returns the number of records added, counting those the cap dropped again.
std::size_t insertPreparedRecords(Model& model, std::vector<Record> records);

// Adds every message not yet in the model (also skipping repeats within
// `messages`) as an analysed record of `account`, body dropped, in the area
// of its sender's rule if there is one; then sorts all
// records newest first (stable) and keeps the first 1600. Returns the number
// of records added, counting those the cap dropped again.
std::size_t insertRecords(Model& model, std::string_view account, std::vector<Message> messages,
                          const RuleTables& rules);

} // namespace qh
