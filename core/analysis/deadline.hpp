#pragma once
// Deadline detection: the one date by which a message asks the reader to act,
// read directly behind a German or English lead-in ("bis zum", "Frist:",
// "due by", ...), and the sentence that states it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/time.hpp"

namespace qh {

struct RuleTables;

inline constexpr std::size_t kEvidenceLimit = 320;

struct DeadlineFinding {
    std::string deadline; // YYYY-MM-DD or empty
    std::string evidence; // one masked sentence of at most kEvidenceLimit bytes, or empty
};

// Searches `sentences` (the subject first, then the body's sentences). Yields
// a deadline only when exactly one distinct date is found; with several, the
// deadline is empty and the evidence points at the sentence to read. The
// reference time (send time, else receive time) counts the relative forms
// ("morgen", "bis Freitag", "innerhalb von 14 Tagen", "Ende des Monats") and
// places a day and month written without a year; without it those yield no
// date. A date written out in a sentence wins over a relative form in the
// same sentence, and "bis" that closes a range ("vom 24.12. bis 01.01.")
// yields none. Never fails; unusable input yields empty fields.
DeadlineFinding detectDeadline(const RuleTables& rules, std::span<const std::string> sentences,
                               const std::optional<ParsedTime>& reference);

// The deadline written at the very start of `text` (the text behind a
// lead-in): ISO "2025-03-15", numeric "15.3.2025", long "15. März 2025", or a
// relative word counted from `reference` in its own UTC offset; after those,
// a weekday (alone or before a date), English dates ("20 December 2026"),
// "20.12." without a year, spans ("14 Tagen", "two weeks") and period ends
// ("Ende der Woche"). Empty when none applies or the date does not exist.
std::string parseDeadline(const RuleTables& rules, std::string_view text,
                          const std::optional<ParsedTime>& reference);

// The years a deadline read from message text may fall in (validDate).
inline constexpr int kFirstDeadlineYear = 2000;
inline constexpr int kLastDeadlineYear = 2100;

// YYYY-MM-DD for decimal texts of a date that exists in the deadline years
// (2000-01-01 to 2100-12-31); empty otherwise. A text that is not a number counts as 0.
std::string validDate(std::string_view year, std::string_view month, std::string_view day);

} // namespace qh
