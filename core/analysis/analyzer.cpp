#include "core/analysis/analyzer.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/analysis/deadline.hpp"
#include "core/analysis/internal/rule_tables.hpp"
#include "core/analysis/internal/text_preparation.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/model/text.hpp"

namespace qh {

namespace {

constexpr int kSubjectScore = 5;
constexpr int kBodyScore = 2;
// Summary sentences: shorter ones carry too little, and at most this many are taken.
constexpr std::size_t kSummaryMinSentenceBytes = 16;
constexpr std::size_t kSummarySentences = 2;

bool found(const re2::RE2& pattern, std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

std::string join(std::span<const std::string> parts, std::string_view separator) {
    std::size_t size = 0;
    for (const auto& part : parts)
        size += part.size() + separator.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string_view chooseCategory(const RuleTables& rules, std::string_view subject,
                                std::string_view bodyText) {
    const std::vector<bool> inSubject = findEach(rules.categoryGroup, subject);
    const std::vector<bool> inBody = findEach(rules.categoryGroup, bodyText);
    std::string_view category = kDefaultCategory;
    int best = 0;
    for (std::size_t i = 0; i < rules.categoryRules.size(); ++i) {
        int score = 0;
        if (inSubject[i]) score += kSubjectScore;
        if (inBody[i]) score += kBodyScore;
        if (score > best) {
            best = score;
            category = rules.categoryRules[i].key;
        }
    }
    return category;
}

// The first action rule that matches within a single candidate sentence.
// The candidates are searched as one text joined by LF: no action pattern
// can match across a line break ('.' excludes LF, and they hold no anchors,
// word boundaries or white-space classes), so a match in the joined text is
// exactly a match inside one sentence, at one search per rule.
std::string_view chooseAction(const RuleTables& rules, std::span<const std::string> candidates) {
    const std::string joined = join(candidates, "\n");
    const std::vector<bool> matches = findEach(rules.actionGroup, joined);
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (matches[i]) return rules.actionRules[i].action;
    return {};
}

std::optional<ParsedTime> referenceTime(const Message& message) {
    for (const std::string* text : {&message.sentDate, &message.date}) {
        auto parsed = parseRfc3339(*text);
        if (parsed && !parsed->instant.isZero()) return parsed;
    }
    return std::nullopt;
}

std::string summarize(const RuleTables& rules, std::span<const std::string> bodySentences) {
    std::string summary;
    std::size_t taken = 0;
    for (const std::string& sentence : bodySentences) {
        if (taken == kSummarySentences) break;
        if (sentence.size() < kSummaryMinSentenceBytes || sentence.starts_with("http") ||
            found(*rules.greeting, sentence))
            continue;
        if (taken > 0) summary += ' ';
        summary += sentence;
        ++taken;
    }
    summary = clipText(redact(rules, summary), kSummaryLimit);
    if (summary.empty()) return std::string(kNoSummary);
    return summary;
}

} // namespace

Brief analyzeMessage(const RuleTables& rules, const Message& message) {
    Brief brief;
    brief.category = kDefaultCategory;
    brief.status = kStatusInfo;

    const std::string subject = utf8::repair(message.subject);
    const std::vector<std::string> lines = relevantLines(rules, message.body);
    brief.excerpt = clipText(redact(rules, join(lines, "\n")), kExcerptLimit);

    // Candidate sentences: the subject, then the body's sentences.
    std::vector<std::string> candidates{subject};
    {
        std::vector<std::string> sentences = splitSentences(rules, lines);
        candidates.insert(candidates.end(), std::make_move_iterator(sentences.begin()),
                          std::make_move_iterator(sentences.end()));
    }
    const std::span<const std::string> bodySentences = std::span<const std::string>(candidates).subspan(1);
    // The rules search the unmasked lines joined with spaces, never the excerpt.
    const std::string bodyText = join(lines, " ");

    brief.category = chooseCategory(rules, subject, bodyText);
    brief.action = chooseAction(rules, candidates);

    DeadlineFinding deadline = detectDeadline(rules, candidates, referenceTime(message));
    brief.deadline = std::move(deadline.deadline);
    brief.evidence = std::move(deadline.evidence);
    if (brief.action.empty() && !brief.evidence.empty()) brief.action = kDeadlineAction;

    brief.summary = summarize(rules, bodySentences);

    const std::string whole = subject + " " + bodyText;
    const std::vector<bool> alerts = findEach(rules.alertGroup, whole); // security, urgent
    if (alerts[0]) {
        brief.action = kSecurityAction;
        brief.status = kStatusUrgent;
    } else if (alerts[1]) {
        brief.action = kUrgentAction;
        brief.status = kStatusUrgent;
    } else if (!brief.action.empty()) {
        brief.status = kStatusOpen;
    } else if (found(*rules.noise, subject) || (!lines.empty() && found(*rules.noise, lines.back()))) {
        brief.status = kStatusRoutine;
    }
    return brief;
}

} // namespace qh
