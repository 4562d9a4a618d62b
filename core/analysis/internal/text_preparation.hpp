#pragma once
// Shaping a message body for the analysis: the lines that carry the sender's
// own new text, their sentences, and the masking of links and account numbers
// in every text that is stored for display.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

struct RuleTables;

// The relevant lines of `body`, top to bottom. Each is non-empty, holds no
// line break, control or format character, and its words are separated by
// exactly one ASCII space. Invalid UTF-8 is read as U+FFFD. Empty lines are
// skipped; quoted lines above the first kept line are skipped; the first
// quote, signature, forward or closing-formula line after a kept line ends
// the scan. No limit on count or length.
std::vector<std::string> relevantLines(const RuleTables& rules, std::string_view body);

// The sentences of `lines`, in order. A line is cut after '.', '!' or '?'
// when white space and an upper-case letter follow, except after the full
// stop of a day number before a month name ("15. März"). Sentences are
// trimmed and never span two lines; a line of white space only yields none.
std::vector<std::string> splitSentences(const RuleTables& rules, std::span<const std::string> lines);

// `text` with every http/https link replaced by "[Link]" and then every
// IBAN-like account number by "[IBAN]".
std::string redact(const RuleTables& rules, std::string_view text);

// `text` without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);

} // namespace qh
