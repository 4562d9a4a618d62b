#pragma once
// The fixed German and English vocabulary of the message analysis, as RE2
// patterns compiled once and then shared read-only by every thread.
//
// Matching semantics every pattern relies on (RE2 with UTF-8 text):
// leftmost-first alternation, `^`/`$` only at the ends of the searched text,
// `\b`, `\s`, `\d` ASCII only, `.` any character but LF, repetition counts in
// code points, and "(?i)" in front of case-insensitive patterns (Unicode
// simple case folding). Apart from anchored patterns, every alternative also
// matches inside longer words ("paket" in "Paketshop").

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

#include "core/base/error.hpp"

namespace qh {

// The German month names in lower case, January first, as the long date form
// writes them ("15. März 2025"); "maerz" is also read as "märz".
inline constexpr std::array<std::string_view, 12> kGermanMonthNames{
    "januar", "februar", "märz",      "april",   "mai",      "juni",
    "juli",   "august",  "september", "oktober", "november", "dezember"};
inline constexpr std::string_view kGermanMonthAsciiSpelling = "maerz";
// The English month names and their usual abbreviations, January first.
inline constexpr std::array<std::string_view, 12> kEnglishMonthNames{
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

enum class PatternCase { Sensitive, Insensitive };

// The source of one pattern: a name for error messages, its RE2 text without
// any flag, and whether it is matched case-insensitively.
struct PatternSource {
    std::string_view name;
    std::string_view text;
    PatternCase caseMode;
};

// Compiles one pattern; case-insensitive ones get "(?i)" in front. Fails with
// an error naming the pattern and RE2's reason when the text does not compile.
Result<std::unique_ptr<const re2::RE2>> compilePattern(const PatternSource& source);

// A pattern compiled on its first use, once, by whichever thread asks first.
// The rules searched as a group are needed on their own only when the group's
// scan gives up, so start-up compiles just the group. Its text is one that
// the group already compiled.
class LazyPattern {
  public:
    explicit LazyPattern(const PatternSource& source);
    const re2::RE2& operator*() const { return compiled(); }
    const re2::RE2* operator->() const { return &compiled(); }
    const re2::RE2* get() const { return &compiled(); }

  private:
    const re2::RE2& compiled() const;
    PatternSource source_;
    mutable std::once_flag once_;
    mutable std::unique_ptr<const re2::RE2> compiled_;
};

// Patterns searched together: `set` holds `members` in the same order and
// answers for all of them in one scan. The members belong to the same tables.
struct PatternGroup {
    std::unique_ptr<const re2::RE2::Set> set;
    std::vector<const LazyPattern*> members;
};

// Which members of `group` find a match in `text`, in their order. Should the
// set's scan run out of memory, each member is searched on its own.
std::vector<bool> findEach(const PatternGroup& group, std::string_view text);

// The fewest digits the IBAN pattern matches (2 + 3 x 4); masking skips the
// pattern in texts without such a run.
inline constexpr std::size_t kIbanMinDigits = 14;

// Every pattern source of the analysis, in table order.
std::vector<PatternSource> analysisPatternSources();

struct CategoryRule {
    std::string_view key; // one of the category keys, e.g. "finanzen"
    std::unique_ptr<const LazyPattern> pattern;
};

struct ActionRule {
    std::unique_ptr<const LazyPattern> pattern;
    std::string_view action; // the fixed German action text it yields
};

// All compiled patterns. Immutable after compileRuleTables() built it; safe to
// use from several threads at once without a lock.
struct RuleTables {
    std::vector<CategoryRule> categoryRules; // six rules; order breaks ties
    std::vector<ActionRule> actionRules;     // five rules; the first match wins

    // Status.
    std::unique_ptr<const LazyPattern> security;
    std::unique_ptr<const LazyPattern> urgent;
    std::unique_ptr<const re2::RE2> noise;
    std::unique_ptr<const re2::RE2> greeting;

    // The category rules, the action rules, and security with urgent, each
    // searched as one group (findEach).
    PatternGroup categoryGroup;
    PatternGroup actionGroup;
    PatternGroup alertGroup;

    // Text structure and masking.
    std::unique_ptr<const re2::RE2> quote;
    std::unique_ptr<const re2::RE2> sentence;
    std::unique_ptr<const re2::RE2> monthNameStart; // month name that follows "<day>. "
    std::unique_ptr<const re2::RE2> link;
    std::unique_ptr<const re2::RE2> iban;

    // Deadline detection.
    std::unique_ptr<const re2::RE2> deadlineLead;
    std::unique_ptr<const re2::RE2> deadlineWord;
    std::unique_ptr<const re2::RE2> request;
    std::unique_ptr<const re2::RE2> deadlineWordOrRequest; // either of the two above
    std::unique_ptr<const re2::RE2> noDeadline;
    std::unique_ptr<const re2::RE2> isoDate;
    std::unique_ptr<const re2::RE2> numericDate;
    std::unique_ptr<const re2::RE2> monthDate;
    std::unique_ptr<const re2::RE2> relativeDay;
    // Read only when none of the forms above applies (see deadline.cpp).
    std::unique_ptr<const re2::RE2> weekday;         // "Freitag, " before a date, or alone
    std::unique_ptr<const re2::RE2> englishDayMonth; // "20 December 2026", year optional
    std::unique_ptr<const re2::RE2> englishMonthDay; // "December 20, 2026", year optional
    std::unique_ptr<const re2::RE2> yearlessNumeric; // "20.12."
    std::unique_ptr<const re2::RE2> span;            // "14 Tagen", "zwei Wochen", "a month"
    std::unique_ptr<const re2::RE2> weekEnd;         // "Ende der Woche"
    std::unique_ptr<const re2::RE2> monthEnd;        // "Ende des Monats"
    std::unique_ptr<const re2::RE2> namedMonthEnd;   // "Ende Februar"
};

} // namespace qh
