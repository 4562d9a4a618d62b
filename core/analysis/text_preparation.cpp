#include "core/analysis/internal/text_preparation.hpp"

#include <array>
#include <string>

#include <unicode/uchar.h>

#include "core/analysis/internal/rule_tables.hpp"
#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"

namespace qh {

namespace {

constexpr std::string_view kLinkMask = "[Link]";
constexpr std::string_view kIbanMask = "[IBAN]";

// What the line scan does with one character.
enum class CharKind : unsigned char { Keep, Delete, Space, LineEnd };

// Control characters other than LF and TAB, and format characters (Cf), are
// deleted from a body before it is cut into lines; white space separates
// words.
CharKind classify(char32_t cp) {
    if (cp == '\n') return CharKind::LineEnd;
    if (cp == '\t' || cp == ' ') return CharKind::Space;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return CharKind::Delete;
    if (cp < 0x80) return CharKind::Keep;
    if (u_charType(static_cast<UChar32>(cp)) == U_FORMAT_CHAR) return CharKind::Delete;
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0 ? CharKind::Space : CharKind::Keep;
}

// Printable ASCII other than the space: kept as it is, without decoding.
bool isPlainAscii(unsigned char byte) {
    return byte > 0x20 && byte < 0x7F;
}

// White space in ASCII is TAB to CR and the space; above, Unicode decides.
bool isSpace(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

// The white space of the sentence pattern's `\s` (RE2: TAB, LF, FF, CR, space).
bool isPatternSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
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

// Abbreviations whose full stop is no sentence end ("inkl. Endreinigung",
// "bzw. Ihre"). "Dr." is left out on purpose: "Dr. Müller" is cut after it.
constexpr std::array<std::string_view, 12> kAbbreviations{"nr",  "inkl", "ca",  "bzw",  "ggf",  "ggfs",
                                                          "usw", "evtl", "vgl", "zzgl", "bzgl", "abs"};

// Whether the full stop at `mark` closes a known abbreviation, or one half of
// "z. B." (the letter z, or the B behind "z. ").
bool closesAbbreviation(std::string_view line, std::size_t mark) {
    if (line[mark] != '.') return false;
    std::size_t start = mark;
    while (start > 0 && isAsciiAlpha(line[start - 1]))
        --start;
    constexpr std::size_t kLongestAbbreviation = 4;
    if (start == mark || mark - start > kLongestAbbreviation ||
        (start > 0 && line[start - 1] != ' ' && line[start - 1] != '('))
        return false;
    std::string word;
    for (std::size_t i = start; i < mark; ++i)
        word += asciiLowerChar(line[i]);
    if (word == "z") return line.substr(mark + 1).starts_with(" B.");
    if (word == "b")
        return start >= 3 && asciiLowerChar(line[start - 3]) == 'z' && line.substr(start - 2, 2) == ". " &&
               (start == 3 || line[start - 4] == ' ' || line[start - 4] == '(');
    for (std::string_view abbreviation : kAbbreviations)
        if (word == abbreviation) return true;
    return false;
}

// The leftmost sentence-pattern match in `text` at or after `from`: sets the
// position of its punctuation and its end. The pattern can only start at
// '.', '!' or '?' followed by white space, so only those places are tried,
// each anchored; after a run of plain spaces an ASCII letter decides without
// the pattern (it matches exactly the letters A to Z there).
bool findSentenceEnd(const RuleTables& rules, const re2::StringPiece& text, std::size_t from,
                     std::size_t& mark, std::size_t& end) {
    const std::string_view view(text.data(), text.size());
    for (std::size_t pos = from; pos + 1 < view.size(); ++pos) {
        const char c = view[pos];
        if ((c != '.' && c != '!' && c != '?') || !isPatternSpace(view[pos + 1])) continue;
        std::size_t after = pos + 1;
        while (after < view.size() && view[after] == ' ')
            ++after;
        if (after < view.size() && after > pos + 1 && static_cast<unsigned char>(view[after]) < 0x80 &&
            !isPatternSpace(view[after])) {
            if (!isAsciiUpper(view[after])) continue;
            mark = pos;
            end = after + 1;
            return true;
        }
        re2::StringPiece match;
        if (!rules.sentence->Match(text, pos, view.size(), RE2::ANCHOR_START, &match, 1)) continue;
        mark = pos;
        end = pos + match.size();
        return true;
    }
    return false;
}

// Cheap tests that rule out a match of the link or the IBAN pattern, so that
// most texts are never searched with them. A link holds "://".
bool mayHoldLink(std::string_view text) {
    return text.find("://") != std::string_view::npos;
}

// An account number is two capital letters directly followed by a run of
// white space and digits that holds at least kIbanMinDigits digits. Runs are
// found from their digits, which are rare in most text.
bool mayHoldIban(std::string_view text) {
    auto inRun = [](char c) { return isAsciiDigit(c) || isPatternSpace(c); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isAsciiDigit(text[i])) continue;
        std::size_t start = i;
        while (start > 0 && inRun(text[start - 1]))
            --start;
        std::size_t digits = 0;
        for (; i < text.size() && inRun(text[i]); ++i)
            digits += isAsciiDigit(text[i]) ? 1 : 0;
        if (digits >= kIbanMinDigits && start >= 2 && isAsciiUpper(text[start - 1]) &&
            isAsciiUpper(text[start - 2]))
            return true;
    }
    return false;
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
    auto startWord = [&]() {
        if (pendingSpace) line += ' ';
        pendingSpace = false;
    };
    for (std::size_t pos = 0; pos < body.size();) {
        // Runs of printable ASCII are copied whole; everything else is
        // classified one character at a time.
        if (isPlainAscii(static_cast<unsigned char>(body[pos]))) {
            std::size_t end = pos + 1;
            while (end < body.size() && isPlainAscii(static_cast<unsigned char>(body[end])))
                ++end;
            startWord();
            line.append(body, pos, end - pos);
            pos = end;
            continue;
        }
        char32_t cp = static_cast<unsigned char>(body[pos]);
        pos += cp < 0x80 ? 1 : utf8::decodeOrReplace(body, pos, cp);
        switch (classify(cp)) {
        case CharKind::LineEnd:
            if (!finishLine()) return kept;
            break;
        case CharKind::Delete:
            break;
        case CharKind::Space:
            pendingSpace = !line.empty();
            break;
        case CharKind::Keep:
            startWord();
            utf8::append(line, cp);
            break;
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
        std::size_t mark = 0;
        std::size_t end = 0;
        while (findSentenceEnd(rules, text, scan, mark, end)) {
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
            if (closesAbbreviation(line, mark)) continue;
            emit(std::string_view(line).substr(cut, mark + 1 - cut));
            cut = mark + 1;
        }
        emit(std::string_view(line).substr(cut));
    }
    return sentences;
}

std::string redact(const RuleTables& rules, std::string_view text) {
    std::string out(text);
    if (mayHoldLink(out))
        RE2::GlobalReplace(&out, *rules.link, re2::StringPiece(kLinkMask.data(), kLinkMask.size()));
    if (mayHoldIban(out))
        RE2::GlobalReplace(&out, *rules.iban, re2::StringPiece(kIbanMask.data(), kIbanMask.size()));
    return out;
}

} // namespace qh
