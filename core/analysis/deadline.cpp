#include "core/analysis/deadline.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <vector>

#include <unicode/uchar.h>

#include "core/analysis/rule_tables.hpp"
#include "core/analysis/text_preparation.hpp"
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
    const re2::StringPiece input(text.data(), text.size());
    std::array<re2::StringPiece, 4> groups;
    if (rules.isoDate->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 4))
        return validDate(view(groups[1]), view(groups[2]), view(groups[3]));
    if (rules.numericDate->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 4))
        return validDate(view(groups[3]), view(groups[2]), view(groups[1]));
    if (rules.monthDate->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 4)) {
        std::string name = lowerCase(view(groups[2]));
        if (name == kGermanMonthAsciiSpelling) name = kGermanMonthNames[2];
        int month = 0;
        for (std::size_t i = 0; i < kGermanMonthNames.size(); ++i)
            if (kGermanMonthNames[i] == name) month = static_cast<int>(i) + 1;
        return validDate(view(groups[3]), std::to_string(month), view(groups[1]));
    }
    if (!reference || !rules.relativeDay->Match(input, 0, input.size(), RE2::ANCHOR_START, groups.data(), 2))
        return {};
    return relativeDate(view(groups[1]), *reference);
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
            std::string deadline = parseDeadline(rules, rest, reference);
            if (!deadline.empty()) found.insert_or_assign(std::move(deadline), evidence);
        }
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
