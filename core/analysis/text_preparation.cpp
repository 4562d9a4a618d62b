#include "core/analysis/text_preparation.hpp"

#include <unicode/uchar.h>

#include "core/analysis/rule_tables.hpp"
#include "core/base/utf8.hpp"

namespace qh {

namespace {

constexpr std::string_view kLinkMask = "[Link]";
constexpr std::string_view kIbanMask = "[IBAN]";

// Control characters other than LF and TAB, and format characters (Cf), are
// deleted from a body before it is cut into lines.
bool isDeleted(char32_t cp) {
    if (cp == '\n' || cp == '\t') return false;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    return u_charType(static_cast<UChar32>(cp)) == U_FORMAT_CHAR;
}

bool isSpace(char32_t cp) {
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

// Decodes the character at `pos`; an invalid byte reads as U+FFFD of length 1.
std::size_t decodeAt(std::string_view text, std::size_t pos, char32_t& cp) {
    return utf8::decodeOrReplace(text, pos, cp);
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the sentence-pattern match whose punctuation is at `mark` and whose
// upper-case letter starts at `letter` is the full stop of a long-form date
// such as "15. März 2025".
bool closesDayBeforeMonth(const RuleTables& rules, std::string_view line, std::size_t mark,
                          std::size_t letter) {
    if (line[mark] != '.') return false;
    std::size_t digits = 0;
    while (digits < 3 && digits < mark && isAsciiDigit(line[mark - 1 - digits]))
        ++digits;
    if (digits < 1 || digits > 2) return false;
    return RE2::PartialMatch(line.substr(letter), *rules.monthNameStart);
}

} // namespace

std::string_view trimSpace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8::decode(text, begin, cp);
        if (len == 0 || !isSpace(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t cp = 0;
        const std::size_t len = utf8::decode(text, start, cp);
        if (len != end - start || !isSpace(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string> relevantLines(const RuleTables& rules, std::string_view body) {
    std::vector<std::string> kept;
    std::string line;
    bool pendingSpace = false;
    // Returns false when the finished line ends the scan.
    auto finishLine = [&]() {
        pendingSpace = false;
        if (line.empty()) return true;
        const bool quoted = RE2::PartialMatch(line, *rules.quote);
        if (quoted && !kept.empty()) return false;
        if (!quoted) kept.push_back(std::move(line));
        line.clear();
        return true;
    };
    for (std::size_t pos = 0; pos < body.size();) {
        char32_t cp = 0;
        pos += decodeAt(body, pos, cp);
        if (cp == '\n') {
            if (!finishLine()) return kept;
        } else if (isDeleted(cp)) {
            continue;
        } else if (isSpace(cp)) {
            pendingSpace = !line.empty();
        } else {
            if (pendingSpace) line += ' ';
            pendingSpace = false;
            utf8::append(line, cp);
        }
    }
    finishLine();
    return kept;
}

std::vector<std::string> splitSentences(const RuleTables& rules, std::span<const std::string> lines) {
    std::vector<std::string> sentences;
    auto emit = [&sentences](std::string_view piece) {
        piece = trimSpace(piece);
        if (!piece.empty()) sentences.emplace_back(piece);
    };
    for (const std::string& line : lines) {
        const re2::StringPiece text(line);
        std::size_t cut = 0;
        std::size_t scan = 0;
        re2::StringPiece match;
        while (scan < line.size() &&
               rules.sentence->Match(text, scan, line.size(), RE2::UNANCHORED, &match, 1)) {
            const auto mark = static_cast<std::size_t>(match.data() - line.data());
            const std::size_t end = mark + match.size();
            scan = end;
            // The upper-case letter is the last character of the match.
            std::size_t letter = end - 1;
            while (letter > mark && (static_cast<unsigned char>(line[letter]) & 0xC0) == 0x80)
                --letter;
            // "bis zum 15. März 2025" is one sentence: a full stop directly
            // after a one- or two-digit day number (not part of a longer
            // number) does not end the sentence when a month name follows.
            // Elsewhere ("Dr. Müller", "3.4.2025. Danach") the cut stays.
            if (closesDayBeforeMonth(rules, line, mark, letter)) continue;
            emit(std::string_view(line).substr(cut, mark + 1 - cut));
            cut = mark + 1;
        }
        emit(std::string_view(line).substr(cut));
    }
    return sentences;
}

std::string redact(const RuleTables& rules, std::string_view text) {
    std::string out(text);
    RE2::GlobalReplace(&out, *rules.link, re2::StringPiece(kLinkMask.data(), kLinkMask.size()));
    RE2::GlobalReplace(&out, *rules.iban, re2::StringPiece(kIbanMask.data(), kIbanMask.size()));
    return out;
}

} // namespace qh
