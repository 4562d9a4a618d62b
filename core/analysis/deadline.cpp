#include "core/analysis/deadline.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <vector>

#include <unicode/uchar.h>

#include "core/analysis/internal/calendar_days.hpp"
#include "core/analysis/internal/rule_tables.hpp"
#include "core/analysis/internal/text_preparation.hpp"
#include "core/base/utf8.hpp"
#include "core/model/text.hpp"

namespace qh {

namespace {

struct DayOffset {
    std::string_view word;
    int days;
};
// Relative words not listed here ("heute", "today") count as 0 days.
constexpr std::array<DayOffset, 3> kDayOffsets{{{"morgen", 1}, {"tomorrow", 1}, {"übermorgen", 2}}};

// Simple (one-to-one) Unicode lower-casing; invalid bytes read as U+FFFD.
std::string lowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        pos += utf8::decodeOrReplace(text, pos, cp);
        utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    }
    return out;
}

int toInt(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    return value;
}

std::string formatDate(int year, int month, int day) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

std::string_view view(const re2::StringPiece& piece) {
    return {piece.data(), piece.size()};
}

std::string relativeDate(std::string_view word, const ParsedTime& reference) {
    const std::string lower = lowerCase(word);
    int days = 0;
    for (const auto& entry : kDayOffsets)
        if (entry.word == lower) days = entry.days;
    int year = 0, month = 0, day = 0;
    civilFromDays(daysFromCivil(reference.year, reference.month, reference.day) + days, year, month, day);
    return formatDate(year, month, day);
}

std::string formatDate(const CalendarDate& date) {
    return formatDate(date.year, date.month, date.day);
}

CalendarDate referenceDay(const ParsedTime& reference) {
    return {reference.year, reference.month, reference.day};
}

// Position of `name` in `names` plus one, or 0.
template <std::size_t N> int indexOf(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<int>(i) + 1;
    return 0;
}

// 1 to 12 for a German or English month name or its usual abbreviation
// (lower case); 0 for anything else.
int monthNumber(std::string_view lower) {
    if (lower == kGermanMonthAsciiSpelling) return 3;
    if (int month = indexOf(kGermanMonthNames, lower)) return month;
    if (lower == "sept") return 9;
    for (std::size_t i = 0; i < kEnglishMonthNames.size(); ++i)
        if (kEnglishMonthNames[i] == lower || (lower.size() == 3 && kEnglishMonthNames[i].starts_with(lower)))
            return static_cast<int>(i) + 1;
    return 0;
}

constexpr std::array<std::string_view, 7> kGermanWeekdays{"montag",  "dienstag", "mittwoch", "donnerstag",
                                                          "freitag", "samstag",  "sonntag"};
constexpr std::array<std::string_view, 7> kEnglishWeekdays{"monday", "tuesday",  "wednesday", "thursday",
                                                           "friday", "saturday", "sunday"};

// 0 (Monday) to 6, or -1.
int weekdayNumber(std::string_view lower) {
    if (int day = indexOf(kGermanWeekdays, lower)) return day - 1;
    if (int day = indexOf(kEnglishWeekdays, lower)) return day - 1;
    return -1;
}

// "14", "zwei", "einem", "a": the count of a span; 0 when unknown.
int spanCount(std::string_view lower) {
    struct Word {
        std::string_view word;
        int count;
    };
    static constexpr std::array<Word, 28> kWords{{
        {"ein", 1},    {"eine", 1},      {"einem", 1},     {"einer", 1},   {"eines", 1}, {"a", 1},
        {"an", 1},     {"one", 1},       {"zwei", 2},      {"two", 2},     {"drei", 3},  {"three", 3},
        {"vier", 4},   {"four", 4},      {"fünf", 5},      {"five", 5},    {"sechs", 6}, {"six", 6},
        {"sieben", 7}, {"seven", 7},     {"acht", 8},      {"eight", 8},   {"zehn", 10}, {"ten", 10},
        {"zwölf", 12}, {"vierzehn", 14}, {"fourteen", 14}, {"thirty", 30},
    }};
    for (const Word& entry : kWords)
        if (entry.word == lower) return entry.count;
    if (lower == "neun" || lower == "nine") return 9;
    if (lower == "elf") return 11;
    return toInt(lower);
}

// A date read behind a lead-in: `relative` when it is counted from the
// message's date (a weekday, a span, the end of a week or month, a relative
// word) rather than written out; an explicit date in the same sentence wins
// over a relative one.
struct Reading {
    std::string date;
    bool relative = false;
    bool matched = false; // some date form matched, even when it gave no date
};

// The absolute forms: ISO, numeric and long German dates with a year.
Reading readAbsolute(const RuleTables& rules, const re2::StringPiece& input) {
    std::array<re2::StringPiece, 4> groups;
    if (rules.isoDate->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 4))
        return {validDate(view(groups[1]), view(groups[2]), view(groups[3])), false, true};
    if (rules.numericDate->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 4))
        return {validDate(view(groups[3]), view(groups[2]), view(groups[1])), false, true};
    if (rules.monthDate->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 4)) {
        const int month = monthNumber(lowerCase(view(groups[2])));
        return {validDate(view(groups[3]), std::to_string(month), view(groups[1])), false, true};
    }
    return {};
}

// A day and month with the year given or, without one, the next such date
// on or after the message's date.
std::string dayMonthDate(std::string_view year, int month, int day,
                         const std::optional<ParsedTime>& reference) {
    if (!year.empty()) return validDate(year, std::to_string(month), std::to_string(day));
    if (!reference || month < 1 || month > 12 || day < 1) return {};
    const auto next = nextDayMonth(referenceDay(*reference), month, day);
    if (!next) return {};
    return validDate(std::to_string(next->year), std::to_string(month), std::to_string(day));
}

// English dates and numeric dates without a year ("20 December 2026",
// "December 20", "20.12."): explicit dates, read after the absolute forms.
Reading readWrittenDate(const RuleTables& rules, const re2::StringPiece& input,
                        const std::optional<ParsedTime>& reference) {
    std::array<re2::StringPiece, 4> groups;
    if (rules.englishDayMonth->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 4))
        return {dayMonthDate(view(groups[3]), monthNumber(lowerCase(view(groups[2]))), toInt(view(groups[1])),
                             reference),
                false, true};
    if (rules.englishMonthDay->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 4))
        return {dayMonthDate(view(groups[3]), monthNumber(lowerCase(view(groups[1]))), toInt(view(groups[2])),
                             reference),
                false, true};
    if (rules.yearlessNumeric->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 3))
        return {dayMonthDate({}, toInt(view(groups[2])), toInt(view(groups[1])), reference), false, true};
    return {};
}

// Spans and period ends counted from the message's date.
Reading readCountedDate(const RuleTables& rules, const re2::StringPiece& input,
                        const std::optional<ParsedTime>& reference) {
    std::array<re2::StringPiece, 3> groups;
    std::optional<CalendarDate> date;
    const std::optional<CalendarDate> day =
        reference ? std::optional<CalendarDate>(referenceDay(*reference)) : std::nullopt;
    if (rules.span->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 3)) {
        const int count = spanCount(lowerCase(view(groups[1])));
        const std::string unit = lowerCase(view(groups[2]));
        constexpr int kLongestSpanDays = 366;
        if (day && count > 0 && count <= kLongestSpanDays) {
            if (unit.starts_with("tag") || unit.starts_with("day"))
                date = addDays(*day, count);
            else if (unit.starts_with("woche") || unit.starts_with("week"))
                date = addDays(*day, count * 7);
            else
                date = addMonths(*day, count);
        }
    } else if (rules.weekEnd->Match(input, 0, input.size(), RE2::ANCHOR_START, nullptr, 0)) {
        if (day) date = endOfWeek(*day);
    } else if (rules.monthEnd->Match(input, 0, input.size(), RE2::ANCHOR_START, nullptr, 0)) {
        if (day) date = endOfMonth(*day);
    } else if (rules.namedMonthEnd->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 2)) {
        if (day) date = endOfNamedMonth(*day, monthNumber(lowerCase(view(groups[1]))));
    } else {
        return {};
    }
    if (!date) return {{}, true, true};
    return {validDate(std::to_string(date->year), std::to_string(date->month), std::to_string(date->day)),
            true, true};
}

// Whether `text` can begin one of the forms read after the relative words:
// a digit, or the first letter of a weekday, month, number word, "nächsten",
// "kommenden", "diesen", "next", "this", "the" or "Ende". Most lead-ins are
// followed by other words, which this rules out without a search.
bool mayStartFurtherForm(std::string_view text) {
    if (text.empty()) return false;
    const char c = text.front();
    if (c >= '0' && c <= '9') return true;
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return std::string_view("adefjkmnostvwz").find(lower) != std::string_view::npos;
}

Reading readDeadline(const RuleTables& rules, std::string_view text,
                     const std::optional<ParsedTime>& reference) {
    const re2::StringPiece input(text.data(), text.size());
    if (Reading absolute = readAbsolute(rules, input); absolute.matched) return absolute;
    std::array<re2::StringPiece, 2> groups;
    if (rules.relativeDay->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 2)) {
        if (!reference) return {{}, true, true};
        return {relativeDate(view(groups[1]), *reference), true, true};
    }
    if (!mayStartFurtherForm(text)) return {};
    // A weekday, on its own or in front of a date ("Freitag, 18.12.2026").
    if (rules.weekday->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 2)) {
        const re2::StringPiece rest(input.data() + groups[0].size(), input.size() - groups[0].size());
        if (Reading dated = readAbsolute(rules, rest); dated.matched) return dated;
        if (Reading dated = readWrittenDate(rules, rest, reference); dated.matched) return dated;
        if (!reference) return {{}, true, true};
        const CalendarDate next =
            nextWeekday(referenceDay(*reference), weekdayNumber(lowerCase(view(groups[1]))));
        return {formatDate(next), true, true};
    }
    if (Reading written = readWrittenDate(rules, input, reference); written.matched) return written;
    return readCountedDate(rules, input, reference);
}

// Whether the lead-in "bis" at `start` closes a range ("vom 24.12. bis
// 01.01.", "14. August bis 21. August"): the word before it is a date.
bool closesRange(std::string_view sentence, std::size_t start, std::string_view lead) {
    if (!(lead.starts_with("bis") || lead.starts_with("Bis") || lead.starts_with("BIS"))) return false;
    // Only a short window before the lead-in is read, so that a sentence of
    // many lead-ins still costs time linear in its length.
    constexpr std::size_t kWindow = 24;
    const std::size_t from = start > kWindow ? start - kWindow : 0;
    const std::string_view before = trimSpace(sentence.substr(from, start - from));
    const std::size_t space = before.find_last_of(' ');
    if (space == std::string_view::npos && from > 0) return false; // a word longer than any date
    const std::string_view word = space == std::string_view::npos ? before : before.substr(space + 1);
    if (word.empty()) return false;
    // "24.12.", "14.", "24.12.2026"; a bare number ("Rechnung 4471 bis") is none.
    const bool numeric = word.find_first_not_of("0123456789.") == std::string_view::npos;
    if (numeric) return word.find('.') != std::string_view::npos && word.find_first_of("0123456789") == 0;
    return monthNumber(lowerCase(word)) != 0;
}

std::string evidenceOf(const RuleTables& rules, std::string_view sentence) {
    return clipText(redact(rules, sentence), kEvidenceLimit);
}

// Which of `sentences` hold a match of `pattern`, found with one search per
// matching sentence over the sentences joined by LF instead of one search per
// sentence. Used only with patterns that cannot match across a line break
// and see LF as they see the end of a text (no '\s', '^', '$'; '.' excludes
// LF, and LF is no word character for '\b'). Sentences that hold LF
// themselves are searched on their own.
std::vector<bool> sentencesMatching(const re2::RE2& pattern, std::span<const std::string> sentences) {
    std::vector<bool> matches(sentences.size(), false);
    std::vector<std::size_t> starts; // offset of each sentence in the joined text
    starts.reserve(sentences.size());
    std::string joined;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        if (i > 0) joined += '\n';
        starts.push_back(joined.size());
        if (sentences[i].find('\n') != std::string::npos)
            matches[i] = RE2::PartialMatch(sentences[i], pattern);
        else
            joined += sentences[i];
    }
    const re2::StringPiece text(joined);
    re2::StringPiece match;
    std::size_t scan = 0;
    while (scan < joined.size() && pattern.Match(text, scan, joined.size(), RE2::UNANCHORED, &match, 1)) {
        const auto at = static_cast<std::size_t>(match.data() - joined.data());
        const auto next = std::upper_bound(starts.begin(), starts.end(), at);
        matches[static_cast<std::size_t>(next - starts.begin()) - 1] = true;
        if (next == starts.end()) break;
        scan = *next; // the rest of this sentence needs no further search
    }
    return matches;
}

} // namespace

std::string validDate(std::string_view yearText, std::string_view monthText, std::string_view dayText) {
    const int year = toInt(yearText);
    const int month = toInt(monthText);
    const int day = toInt(dayText);
    if (year < kFirstDeadlineYear || year > kLastDeadlineYear || month < 1 || month > 12 || day < 1 ||
        day > 31)
        return {};
    if (day > daysInMonth(year, month)) return {};
    return formatDate(year, month, day);
}

std::string parseDeadline(const RuleTables& rules, std::string_view text,
                          const std::optional<ParsedTime>& reference) {
    return readDeadline(rules, text, reference).date;
}

DeadlineFinding detectDeadline(const RuleTables& rules, std::span<const std::string> sentences,
                               const std::optional<ParsedTime>& reference) {
    std::map<std::string, std::string> found; // deadline -> evidence
    std::string fallback;
    // Only sentences with a deadline word or a request are read further.
    const std::vector<bool> candidates = sentencesMatching(*rules.deadlineWordOrRequest, sentences);
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        if (!candidates[i]) continue;
        const std::string& sentence = sentences[i];
        const bool hasDeadlineWord = RE2::PartialMatch(sentence, *rules.deadlineWord);
        if (RE2::PartialMatch(sentence, *rules.noDeadline)) continue;
        const re2::StringPiece text(sentence);
        std::string evidence; // computed once per sentence, on its first lead-in
        bool explicitDate = false;
        std::vector<std::string> relativeDates; // dropped when the sentence also states a date
        re2::StringPiece lead;
        std::size_t scan = 0;
        while (scan < sentence.size() &&
               rules.deadlineLead->Match(text, scan, sentence.size(), RE2::UNANCHORED, &lead, 1)) {
            const auto start = static_cast<std::size_t>(lead.data() - sentence.data());
            const std::size_t end = start + lead.size();
            scan = end > start ? end : start + 1;
            if (evidence.empty()) evidence = evidenceOf(rules, sentence);
            if (fallback.empty() &&
                (hasDeadlineWord || lowerCase(view(lead)).find("spätestens") != std::string::npos))
                fallback = evidence;
            std::string_view rest = trimSpace(std::string_view(sentence).substr(end));
            if (rest.starts_with("am ")) rest.remove_prefix(3);
            Reading reading = readDeadline(rules, rest, reference);
            if (reading.date.empty() || closesRange(sentence, start, view(lead))) continue;
            if (reading.relative) {
                relativeDates.push_back(std::move(reading.date));
            } else {
                explicitDate = true;
                found.insert_or_assign(std::move(reading.date), evidence);
            }
        }
        if (!explicitDate)
            for (std::string& date : relativeDates)
                found.insert_or_assign(std::move(date), evidence);
    }
    if (found.size() == 1) return {found.begin()->first, found.begin()->second};
    if (found.size() >= 2 && fallback.empty()) {
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            if (candidates[i] && RE2::PartialMatch(sentences[i], *rules.deadlineLead))
                return {{}, evidenceOf(rules, sentences[i])};
        }
    }
    return {{}, fallback};
}

} // namespace qh
