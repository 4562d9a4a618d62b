#pragma once
// The local analysis of one message into a brief: category, summary, masked
// excerpt, requested action, deadline with its evidence, and status.

#include <cstddef>
#include <memory>
#include <string_view>

#include "core/base/error.hpp"
#include "core/model/model.hpp"

namespace qh {

// The compiled vocabulary (see rule_tables.hpp). Opaque to callers of this
// header: build it once with compileRuleTables() and pass it in.
struct RuleTables;

// Byte limits of the brief's texts (UTF-8, cut at a character boundary).
inline constexpr std::size_t kSummaryLimit = 340;
inline constexpr std::size_t kExcerptLimit = 1900;

inline constexpr std::string_view kDefaultCategory = kCategoryKeys[0];
inline constexpr std::string_view kNoSummary = "Kein geeigneter Nachrichtentext für eine Kurzfassung.";
inline constexpr std::string_view kDeadlineAction = "Frist und nächsten Schritt im Original prüfen";
inline constexpr std::string_view kSecurityAction = "Angaben über einen bekannten Kontakt prüfen";
inline constexpr std::string_view kUrgentAction = "Dringende Nachricht im Original prüfen";

inline constexpr std::string_view kStatusUrgent = "urgent";
inline constexpr std::string_view kStatusOpen = "open";
inline constexpr std::string_view kStatusRoutine = "routine";
inline constexpr std::string_view kStatusInfo = "info";

// Compiles every pattern of the analysis. Call once at start-up, before any
// message is analysed; an error means a pattern is broken and the program must
// not start. The returned tables are immutable and may be shared by any number
// of threads.
Result<std::shared_ptr<const RuleTables>> compileRuleTables();

// The brief of one message. Reads `subject` (expected cleaned, at most 540
// bytes), `body` (expected at most 20,000 bytes of plain text), `sentDate` and
// `date` (RFC 3339; relative deadline words count from the first usable one,
// in its own UTC offset); ignores the other fields. Invalid UTF-8 is read as
// U+FFFD. Pure: the same message always yields the same brief, the current
// clock is never read. Every text of the result is valid UTF-8 within its
// limit; cost is linear in the size of the message.
Brief analyzeMessage(const RuleTables& rules, const Message& message);

} // namespace qh
