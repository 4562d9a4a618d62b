// Long bodies: the fast paths of the text preparation, the deadline search
// and the pattern sets against slow, obviously correct references on random
// bodies built from tricky pieces; and the briefs of a few long bodies,
// written down.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "core/analysis/deadline.hpp"
#include "core/analysis/internal/text_preparation.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/model/text.hpp"
#include "tests/analysis/rules_fixture.hpp"

namespace qh {
namespace {

using test::rules;

// ---- References: one code point or one whole-text search at a time. ----

bool refIsSpace(char32_t cp) {
    // ICU takes a signed code point and returns its own boolean type, hence the cast and the
    // comparison with zero.
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

// Decodes the whole text into code points (an invalid byte is one point that
// is no white space) and keeps the points from the first to the last that is
// no white space.
std::string_view refTrimSpace(std::string_view text) {
    // The byte offset is kept beside the white space flag because trimming counts in code points
    // while the result is cut in bytes.
    struct Point {
        std::size_t offset;
        bool space;
    };
    std::vector<Point> points;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        // A length of 0 marks an invalid byte. The flag then ignores cp, and the loop steps on by
        // one byte so that it still ends.
        const std::size_t len = utf8::decode(text, pos, cp);
        points.push_back({pos, len != 0 && refIsSpace(cp)});
        pos += len == 0 ? 1 : len;
    }
    std::size_t first = 0;
    std::size_t last = points.size(); // one past the last point kept
    // Both loops stop where first meets last, so a text of nothing but white space ends with the
    // two equal and gives an empty view.
    while (first < last && points[first].space)
        ++first;
    while (last > first && points[last - 1].space)
        --last;
    // The index one past the last point has no offset of its own and stands for the end of the
    // text. For " a " the points lie at 0, 1 and 2; first is 1 and last is 2, so one byte from
    // offset 1 is kept.
    const auto offsetOf = [&](std::size_t index) {
        return index < points.size() ? points[index].offset : text.size();
    };
    return text.substr(offsetOf(first), offsetOf(last) - offsetOf(first));
}

// Reads the body in one pass, code point by code point, dropping controls, folding white space and
// closing a line at each LF. The result is cut off at the first quoted line that follows kept
// text.
std::vector<std::string> refRelevantLines(std::string_view body) {
    std::vector<std::string> kept;
    std::string line;
    // White space is noted here and written just before the next visible character, so a run
    // becomes one space and none is left at the end of a line.
    bool pendingSpace = false;
    // Closes the current line and returns false when reading must stop. An empty line is passed
    // over without being kept.
    auto finishLine = [&]() {
        pendingSpace = false;
        if (line.empty()) return true;
        const bool quoted = RE2::PartialMatch(line, *rules().quote);
        // A quote line after kept text ends the body. One that comes before any kept text is
        // dropped, and reading goes on, so a message that opens with a quote still yields its own
        // lines.
        if (quoted && !kept.empty()) return false;
        if (!quoted) kept.push_back(line);
        line.clear();
        return true;
    };
    for (std::size_t pos = 0; pos < body.size();) {
        char32_t cp = 0;
        pos += utf8::decodeOrReplace(body, pos, cp);
        // The controls include CR, so CR LF acts as a plain LF. U+0085, VT and FF are white space
        // as well, but this test comes before refIsSpace: they vanish without leaving a space, and
        // "a", VT, "b" becomes "ab".
        const bool deleted = cp != '\n' && cp != '\t' &&
                             (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) ||
                              u_charType(static_cast<UChar32>(cp)) == U_FORMAT_CHAR);
        if (cp == '\n') {
            if (!finishLine()) return kept;
        } else if (deleted) {
            // Leaves pendingSpace as it is, so a zero-width space within a run of white space does
            // not break the run in two.
            continue;
        } else if (refIsSpace(cp)) {
            // White space at the start of a line is forgotten, since there is nothing yet to
            // separate.
            pendingSpace = !line.empty();
        } else {
            if (pendingSpace) line += ' ';
            pendingSpace = false;
            utf8::append(line, cp);
        }
    }
    // The last line may lack its LF. The return value no longer matters, as reading is over either
    // way.
    finishLine();
    return kept;
}

// Looks for sentence ends with one pattern search after another. Lines are handled singly, so a
// sentence does not run across a line break.
std::vector<std::string> refSplitSentences(const std::vector<std::string>& lines) {
    std::vector<std::string> sentences;
    auto emit = [&sentences](std::string_view piece) {
        piece = refTrimSpace(piece);
        if (!piece.empty()) sentences.emplace_back(piece);
    };
    for (const std::string& line : lines) {
        const re2::StringPiece text(line);
        // cut is where the current sentence begins and scan is where the next search starts. They
        // part when a match turns out to be a date: scan moves on while cut stays.
        std::size_t cut = 0;
        std::size_t scan = 0;
        re2::StringPiece match;
        while (scan < line.size() &&
               rules().sentence->Match(text, scan, line.size(), RE2::UNANCHORED, &match, 1)) {
            // The match is a view into the line, so the difference of the two pointers is the byte
            // position of the sentence mark.
            const auto mark = static_cast<std::size_t>(match.data() - line.data());
            const std::size_t end = mark + match.size();
            // Set before the date check, so a rejected match is not found again by the next
            // search.
            scan = end;
            // Steps back over UTF-8 continuation bytes to the first byte of the match's last
            // character. For "Ä", bytes C3 84, it moves from 84 to C3.
            std::size_t letter = end - 1;
            while (letter > mark && (static_cast<unsigned char>(line[letter]) & 0xC0) == 0x80)
                --letter;
            // Counting stops at three, which is enough to tell a day from a longer number.
            // Comparing with mark keeps the read inside the line when the digits begin it.
            std::size_t digits = 0;
            while (digits < 3 && digits < mark && line[mark - 1 - digits] >= '0' &&
                   line[mark - 1 - digits] <= '9')
                ++digits;
            // One or two digits, a full stop and then a month name are a date. In "Frist: 1. März
            // 2026" there is one digit and the letter starts "März", so no cut is made; "2026.
            // März" counts three digits and is cut.
            if (line[mark] == '.' && digits >= 1 && digits <= 2 &&
                RE2::PartialMatch(std::string_view(line).substr(letter), *rules().monthNameStart))
                continue;
            // The mark stays with the sentence it ends. The white space after it falls to the next
            // piece, where emit trims it.
            emit(std::string_view(line).substr(cut, mark + 1 - cut));
            cut = mark + 1;
        }
        emit(std::string_view(line).substr(cut));
    }
    return sentences;
}

// Links are replaced before account numbers, so the second pattern reads a text in which the links
// have already become "[Link]". The other order could give a different result where the two
// overlap.
std::string refRedact(std::string_view text) {
    std::string out(text);
    RE2::GlobalReplace(&out, *rules().link, "[Link]");
    RE2::GlobalReplace(&out, *rules().iban, "[IBAN]");
    return out;
}

// Simple lower-casing, as the lead-in check reads it.
std::string refLower(std::string_view text) {
    // Maps one code point to one code point, without the special cases of full lower-casing. Bytes
    // that cannot be decoded are replaced on the way.
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        pos += utf8::decodeOrReplace(text, pos, cp);
        utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    }
    return out;
}

// Gathers the dates that follow a lead-in in the sentences that may state a deadline. Exactly one
// distinct date is returned with its sentence; several dates give an empty deadline, with evidence
// when a sentence qualifies.
DeadlineFinding refDetectDeadline(const std::vector<std::string>& sentences,
                                  const std::optional<ParsedTime>& reference) {
    const RuleTables& r = rules();
    // Masking comes before clipping. Clipping first could cut an account number short, so that the
    // pattern no longer matched it and its digits stayed in the evidence.
    auto evidenceOf = [](std::string_view s) { return clipText(refRedact(s), kEvidenceLimit); };
    // Keyed by the date, so the same date stated twice counts once; the evidence is then that of
    // the later sentence.
    std::map<std::string, std::string> found;
    // The sentence to show when no single date is found: the first with a lead-in and either a
    // deadline word or "spätestens" in the lead-in itself.
    std::string fallback;
    for (const std::string& sentence : sentences) {
        const bool hasDeadlineWord = RE2::PartialMatch(sentence, *r.deadlineWord);
        if (!hasDeadlineWord && !RE2::PartialMatch(sentence, *r.request)) continue;
        // This check outranks the two before it, so a sentence that matches noDeadline adds
        // neither a date nor a fallback.
        if (RE2::PartialMatch(sentence, *r.noDeadline)) continue;
        const re2::StringPiece text(sentence);
        std::string evidence;
        re2::StringPiece lead;
        std::size_t scan = 0;
        while (scan < sentence.size() &&
               r.deadlineLead->Match(text, scan, sentence.size(), RE2::UNANCHORED, &lead, 1)) {
            const auto start = static_cast<std::size_t>(lead.data() - sentence.data());
            const std::size_t end = start + lead.size();
            // Goes one byte further on an empty match, without which the same position would match
            // for ever.
            scan = end > start ? end : start + 1;
            if (evidence.empty()) evidence = evidenceOf(sentence);
            if (fallback.empty() &&
                (hasDeadlineWord || refLower(std::string_view(lead.data(), lead.size())).find("spätestens") !=
                                        std::string::npos))
                fallback = evidence;
            // The date is read from the text right after the lead-in. An "am " in between is
            // skipped, so "spätestens am 22.12.2026" is read from "22.12.2026".
            std::string_view rest = refTrimSpace(std::string_view(sentence).substr(end));
            if (rest.starts_with("am ")) rest.remove_prefix(3);
            std::string deadline = parseDeadline(r, rest, reference);
            if (!deadline.empty()) found.insert_or_assign(std::move(deadline), evidence);
        }
    }
    if (found.size() == 1) return {found.begin()->first, found.begin()->second};
    // Dates that disagree, with no fallback so far: the first sentence that has a lead-in and
    // either a deadline word or a request is shown, and the deadline stays empty.
    if (found.size() >= 2 && fallback.empty()) {
        for (const std::string& sentence : sentences) {
            if (!RE2::PartialMatch(sentence, *r.deadlineLead)) continue;
            if (RE2::PartialMatch(sentence, *r.deadlineWord) || RE2::PartialMatch(sentence, *r.request))
                return {{}, evidenceOf(sentence)};
        }
    }
    return {{}, fallback};
}

// ---- Random long bodies. ----

// Pieces that reach every branch: ASCII and Latin text, white space of all
// kinds, controls, format characters, invalid and cut sequences, dates, links, account numbers and sentence
// ends before upper-case letters of all sizes.
constexpr auto kPieces = std::to_array<std::string_view>({
    "Bitte überweisen Sie den Betrag bis zum 15.03.2026 auf DE89 3704 0044 0532 0130 00. ",
    "Ihre Bestellung wurde heute versandt und kommt morgen an. ",
    "Frist: 1. März 2026. ",
    "bis zum 15. märz 2026 ",
    "Spätestens am 2026-04-01 bitte antworten! ",
    "Dr. Müller sagt: Ärger? Öl! ",
    "\r\n",
    "\n",
    "\n\n",
    "\r\n\r\n",
    "\t",
    "  ",
    "\u00A0",
    "\u200B",
    "\u2028",
    "\x0B",
    "\x0C",
    "\x01",
    "\x7F",
    "\u0085",
    "\xFF",
    "\xC3",
    "\xE2\x82",
    "\xED\xA0\x80",
    "\U0001F600",
    "\xC0\xAF",
    "ß",
    "https://portal.example/akte?id=42 ",
    "http://x ",
    "HTTPS://Beispiel.example/ä ",
    "Please reply by 2026-05-02. ",
    "Kontosperrung ",
    "akute Gefahr ",
    "Newsletter abmelden ",
    "Hallo Frau Schmidt,\n",
    "Rechnung ",
    "Paket ",
    "projekt ",
    "morgen ",
    "übermorgen. ",
    "Due by tomorrow. ",
    "A. ",
    "15. ",
    "März ",
    "Mai ",
    "1.1.2025 ",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "\u3000",
    "\u2003",
    "İ",
    "\uFEFF",
    "\u00AD",
    "ǅ ",
    ". Ärger",
    "! Ωmega",
    "? ẞ",
    ".\t\tZ",
    ".\x0C"
    "A",
    ".\x0B"
    "A",
    "K",
    "\u212A",
    "ſ",
    "unusual sign-in ",
    "Wasser läuft gerade ",
    "neue IBAN ",
    "Frist ist am 3.4.2025. Danach ",
    "DE12 3456 7890 1234 56 ",
    "DE12\n3456\n7890\n1234 ",
    "Bitte unterschreiben und einreichen. ",
    "fehlende Unterlagen ",
});

// Lines that end the scan of a body once text has been kept; rare, so that
// most bodies keep long stretches of lines.
constexpr auto kEnders = std::to_array<std::string_view>({
    "> zitiert\n",
    "Am 1. März 2026 schrieb Absender:\n",
    "-- \n",
    "Mit freundlichen Grüßen\n",
});
// About one draw in 400 takes an ender, since the remainder has to be 0.
constexpr std::uint32_t kEnderOdds = 400;

// A small generator with its own state, so a seed gives the same bodies on every run and platform
// and a failing round can be repeated.
class Pieces {
  public:
    explicit Pieces(std::uint32_t seed) : state_(seed) {}
    std::uint32_t next() {
        // Unsigned arithmetic wraps at 32 bits, which the sequence relies on.
        state_ = state_ * 1664525U + 1013904223U;
        // The low bits of such a generator repeat after very few steps; the lowest merely
        // alternates. Dropping eight bits keeps that pattern out of the remainders taken from the
        // result.
        return state_ >> 8;
    }
    // Adds whole pieces until the size is reached, so the text may run over by part of the last
    // one. Pieces with cut UTF-8 sequences meet whatever is drawn next, which gives joints that no
    // single piece contains.
    std::string text(std::size_t bytes) {
        std::string out;
        while (out.size() < bytes)
            out += next() % kEnderOdds == 0 ? kEnders[next() % kEnders.size()]
                                            : kPieces[next() % kPieces.size()];
        return out;
    }

  private:
    std::uint32_t state_;
};

// ---- Briefs of long bodies, written down. ----

std::string repeated(std::string_view piece, std::size_t bytes) {
    // Holds whole copies of the piece and stays within the given bytes: "Wort " at 340 bytes gives
    // 68 copies. The piece must not be empty, or the loop would not end.
    std::string out;
    while (out.size() + piece.size() <= bytes)
        out += piece;
    return out;
}

struct LongMessage {
    std::string name;
    Message message;
};

// The order of this list is part of the test: BriefsWrittenDown pairs it with its expected values
// by index.
std::vector<LongMessage> longMessages() {
    // Every message gets the same send time, the evening of 14 March 2025, so "morgen" is
    // 2025-03-15 in the briefs.
    auto make = [](std::string name, std::string subject, std::string body) {
        Message message;
        message.subject = std::move(subject);
        message.sentDate = "2025-03-14T23:30:00+01:00";
        message.body = std::move(body);
        return LongMessage{std::move(name), std::move(message)};
    };
    // Fills the body far beyond the excerpt but stays below kAnalysedBodyLimit, so a line appended
    // to it is still analysed although the excerpt does not reach it.
    const std::string prose =
        repeated("Die Unterlagen liegen bei. Grüße aus Köln an alle Beteiligten. ", 15000);
    return {
        make("umlauts and CR LF", "Überweisung",
             repeated(
                 "Grüße aus Köln, die Überweisung ist fällig. Bitte zahlen Sie bis zum 15. März 2025.\r\n",
                 kAnalysedBodyLimit)),
        make("quoted reply below", "Re: Projekt",
             prose + "\nAm 1. März 2025 schrieb Anna:\n> Bitte bis 2.4.2025 antworten\n"),
        make("one very long line", "Hinweis", repeated("Wort ", 19980) + "Frist: 2025-04-01"),
        make("invalid UTF-8 throughout", "Zahlung",
             repeated("Zahlung f\xE4llig bis 1.4.2025 \xFF\xC3( und mehr. ", kAnalysedBodyLimit)),
        make("link and account number late", "Rechnung",
             prose + "\nBitte überweisen Sie bis 3.4.2025 auf DE89 3704 0044 0532 0130 00, Details unter "
                     "https://x.example/a?b=1 im Portal.\n"),
        make("several dates on several lines", "Termine",
             prose + "\nBitte bis 1.4.2025 einreichen.\nBitte bis 2.4.2025 antworten.\n"),
        make("security words at the end", "Konto",
             prose + "\nBitte bestätigen Sie die neue Bankverbindung umgehend.\n"),
        make("tabs, no-break and zero-width spaces", "Rückmeldung",
             repeated("Bitte\t\u00A0antworten\u200B Sie bis morgen. Danke\u2003schön! ", kAnalysedBodyLimit)),
        make("newsletter ending in its noise line", "Neuigkeiten", prose + "\nAbmelden\n"),
    };
}

// The references read the same pattern tables as the code under test. Agreement therefore shows
// that the faster path gives the same answer, not that the patterns are right; the written-down
// briefs cover results.
TEST(LongBodies, FastPathsAgreeWithReferences) {
    Pieces pieces(7);
    const auto reference = parseRfc3339("2025-03-14T23:30:00+01:00");
    for (int round = 0; round < 300; ++round) {
        // Every third round goes up to 25,000 bytes and the others up to 4,000, scaled by a random
        // 1 to 100 percent, so very short bodies occur too.
        const std::size_t size = (round % 3 == 0 ? 25000 : 4000) * (pieces.next() % 100 + 1) / 100;
        const std::string body = pieces.text(size);
        SCOPED_TRACE("round " + std::to_string(round));

        // The stages are checked in the order in which they feed each other. A fatal check stops
        // at the first that differs, before its result could mislead the next.
        const std::vector<std::string> lines = relevantLines(rules(), body);
        ASSERT_EQ(lines, refRelevantLines(body));
        // Not const, because the subject is put in front of the sentences further down.
        std::vector<std::string> sentences = splitSentences(rules(), lines);
        ASSERT_EQ(sentences, refSplitSentences(lines));
        // Lines of any shape, with every kind of white space left in.
        const std::vector<std::string> rawLines{pieces.text(300), pieces.text(900)};
        // relevantLines would have removed the line breaks, controls and invalid bytes that these
        // lines contain, so the splitting meets them here for the first time.
        ASSERT_EQ(splitSentences(rules(), rawLines), refSplitSentences(rawLines));
        ASSERT_EQ(trimSpace(rawLines[0]), refTrimSpace(rawLines[0]));

        // Joined with line breaks, so the masking is tried across lines as well as on the raw
        // body.
        std::string joined;
        for (const auto& line : lines)
            joined += line + "\n";
        ASSERT_EQ(redact(rules(), joined), refRedact(joined));
        ASSERT_EQ(redact(rules(), body), refRedact(body));

        // The subject first, here one with a line break.
        sentences.insert(sentences.begin(), "Frist\nbitte bis " + pieces.text(20));
        // The evidence is compared as well as the date, since it shows which sentence was chosen
        // when no single date was found.
        const DeadlineFinding got = detectDeadline(rules(), sentences, reference);
        const DeadlineFinding expected = refDetectDeadline(sentences, reference);
        ASSERT_EQ(got.deadline, expected.deadline);
        ASSERT_EQ(got.evidence, expected.evidence);
    }
}

// Compares whole briefs with fixed values, which catches a change in the rules that the comparison
// with references would not notice.
TEST(LongBodies, BriefsWrittenDown) {
    struct Expected {
        // The entries below are filled in by position, so a field moved here shifts the values of
        // every case.
        std::string name, category, summary, action, evidence, deadline, status;
        std::size_t excerptBytes;
        std::string excerptDigest;
        // The excerpt's two ends, written out beside its digest.
        std::string excerptHead, excerptTail;
    };
    // The prose repeats its two sentences, and these two make up the expected summary of the cases
    // built on it.
    const std::string prose = "Die Unterlagen liegen bei. Grüße aus Köln an alle Beteiligten.";
    // Shared by the cases that begin with the prose: its 15,000 bytes more than fill the excerpt,
    // so the differing last lines do not change it.
    const std::string proseDigest = "8908010a9f0fdbd90b0981528ddd3d96";
    const std::string proseHead = "Die Unterlagen liegen bei. Grüße aus Köln an alle Beteiligten. Die";
    const std::string proseTail = "Beteiligten. Die Unterlagen liegen bei. Grüße aus Köln an alle";
    const std::string deadlineAction = std::string(kDeadlineAction);
    // In "one very long line" the expected summary and evidence have 340 and 320 bytes, which is
    // 68 and 64 words with the space after the last one kept. In the case with invalid UTF-8, the
    // bytes FF and C3 before "(" become two replacement characters and the "(" survives.
    const std::vector<Expected> expected{
        {"umlauts and CR LF", "privat",
         "Grüße aus Köln, die Überweisung ist fällig. Bitte zahlen Sie bis zum 15. März 2025.",
         deadlineAction, "Bitte zahlen Sie bis zum 15. März 2025.", "2025-03-15", "open", 1900,
         "aa832a276a9d788268a331e99a920230",
         "Grüße aus Köln, die Überweisung ist fällig. Bitte zahlen Sie bis zum 15. März 2025.\nGrüße",
         "Bitte zahlen Sie bis zum 15. März 2025.\nGrüße au"},
        {"quoted reply below", "beruf", prose, "", "", "", "info", 1900, proseDigest, proseHead, proseTail},
        {"one very long line", "privat", repeated("Wort ", 340), deadlineAction, repeated("Wort ", 320),
         "2025-04-01", "open", 1900, "c89a73e9786987d0c82ebcf305775d7e", "Wort Wort Wort ",
         "Wort Wort Wort "},
        {"invalid UTF-8 throughout", "privat",
         "Zahlung f\uFFFDllig bis 1.4.2025 \uFFFD\uFFFD( und mehr. Zahlung f\uFFFDllig bis 1.4.2025 "
         "\uFFFD\uFFFD( und mehr.",
         "", "", "", "info", 1900, "f4e83dcb56ed6c022e5c936fe1f7abcf",
         "Zahlung f\uFFFDllig bis 1.4.2025 \uFFFD\uFFFD( und mehr. Zahlung",
         "und mehr. Zahlung f\uFFFDllig bis 1.4.202"},
        {"link and account number late", "finanzen", prose, "Zahlung und Angaben prüfen",
         "Bitte überweisen Sie bis 3.4.2025 auf [IBAN], Details unter [Link] im Portal.", "2025-04-03",
         "open", 1900, proseDigest, proseHead, proseTail},
        {"several dates on several lines", "privat", prose, "Unterlagen und Abgabe prüfen",
         "Bitte bis 1.4.2025 einreichen.", "", "open", 1900, proseDigest, proseHead, proseTail},
        {"security words at the end", "privat", prose, std::string(kSecurityAction), "", "", "urgent", 1900,
         proseDigest, proseHead, proseTail},
        {"tabs, no-break and zero-width spaces", "privat",
         "Bitte antworten Sie bis morgen. Bitte antworten Sie bis morgen.", "Rückmeldung prüfen",
         "Bitte antworten Sie bis morgen.", "2025-03-15", "open", 1900, "e1864554cc6ff4e0ff9eeaf3afa1464d",
         "Bitte antworten Sie bis morgen. Danke schön! Bitte", "Danke schön! Bitte antworte"},
        {"newsletter ending in its noise line", "privat", prose, "", "", "", "routine", 1900, proseDigest,
         proseHead, proseTail},
    };
    const std::vector<LongMessage> messages = longMessages();
    // Must hold before the loop, which reads both lists with the same index.
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Expected& want = expected[i];
        // A name that differs means the lists are out of step, and comparing the remaining fields
        // would be pointless.
        ASSERT_EQ(messages[i].name, want.name);
        const Brief got = analyzeMessage(rules(), messages[i].message);
        EXPECT_EQ(got.category, want.category) << want.name;
        EXPECT_EQ(got.summary, want.summary) << want.name;
        EXPECT_EQ(got.action, want.action) << want.name;
        EXPECT_EQ(got.evidence, want.evidence) << want.name;
        EXPECT_EQ(got.deadline, want.deadline) << want.name;
        EXPECT_EQ(got.status, want.status) << want.name;
        // Size and digest together cover the whole excerpt, while the head and tail below make a
        // failure readable.
        EXPECT_EQ(got.excerpt.size(), want.excerptBytes) << want.name;
        EXPECT_EQ(digest(got.excerpt), want.excerptDigest) << want.name;
        EXPECT_EQ(got.excerpt.substr(0, want.excerptHead.size()), want.excerptHead) << want.name;
        // Taking the smaller length keeps the start position from wrapping below zero for an
        // excerpt shorter than the tail, which would make substr throw.
        EXPECT_EQ(
            got.excerpt.substr(got.excerpt.size() - std::min(got.excerpt.size(), want.excerptTail.size())),
            want.excerptTail)
            << want.name;
    }
}

TEST(LongBodies, BodyLimitInsideACharacter) {
    // Bytes 20,000 and 20,001 are the two bytes of one "ü".
    std::string text(kAnalysedBodyLimit - 1, ' ');
    // The sentence has 28 bytes, so with its line break each line takes 29.
    const std::string_view sentence = "Bitte bis morgen antworten. ";
    // The condition leaves room for the line break behind the sentence. Replacing 28 spaces by 28
    // bytes keeps the length, so the text still ends one byte short of the limit, in spaces.
    for (std::size_t i = 0; i + sentence.size() < text.size(); i += sentence.size() + 1)
        text.replace(i, sentence.size(), sentence).at(i + sentence.size()) = '\n';
    text += "über alles";
    // Confirms that the limit falls between the two bytes of "ü", C3 and BC; otherwise the rest
    // would test nothing.
    ASSERT_EQ(static_cast<unsigned char>(text[kAnalysedBodyLimit]), 0xBC);

    Message clipped;
    clipped.subject = "Frist";
    clipped.sentDate = "2025-03-14T23:30:00+01:00";
    // Clipping gives up the whole character and ends one byte below the limit, whereas the plain
    // cut below keeps its first byte.
    clipped.body = clipText(text, kAnalysedBodyLimit);
    EXPECT_EQ(clipped.body.size(), kAnalysedBodyLimit - 1);
    Message cut = clipped;
    cut.body = text.substr(0, kAnalysedBodyLimit); // ends in a lone lead byte

    const std::vector<std::string> clippedLines = relevantLines(rules(), clipped.body);
    const std::vector<std::string> cutLines = relevantLines(rules(), cut.body);
    ASSERT_FALSE(clippedLines.empty());
    // After the last line break the cut body has spaces and the lone lead byte, which become a
    // line of one replacement character. In the clipped body the same place holds spaces alone and
    // yields no line.
    ASSERT_EQ(cutLines.size(), clippedLines.size() + 1);
    EXPECT_EQ(cutLines.back(), "\uFFFD");

    const Brief brief = analyzeMessage(rules(), clipped);
    EXPECT_EQ(brief.deadline, "2025-03-15");
    EXPECT_EQ(brief.action, "Rückmeldung prüfen");
    EXPECT_EQ(brief.evidence, "Bitte bis morgen antworten.");
    EXPECT_EQ(brief.excerpt.size(), kExcerptLimit);
    const Brief cutBrief = analyzeMessage(rules(), cut);
    // The additional line lies behind everything the brief shows and states no date, so both
    // briefs must be equal.
    EXPECT_EQ(cutBrief, brief);
    // The lone byte must not reach a field that is shown to the reader.
    for (const std::string* field : {&cutBrief.summary, &cutBrief.excerpt, &cutBrief.evidence})
        EXPECT_TRUE(utf8::isValid(*field));
}

TEST(LongBodies, MaskingShortcutsAtTheirEdges) {
    const std::string_view texts[] = {
        "DE12 3456 7890 1234",          // the fewest digits an account number has
        "DE12 3456 7890 123",           // one fewer
        "DE12\f3456\r7890\t1234\n5678", // every white space the pattern allows
        "DE12\v3456 7890 1234 5678",    // and one it does not
        "xDE12345678901234 DE1234567890123456",
        "Konto: de12 3456 7890 1234",
        "HTTPS://x.example/a und http:/kein-link und http://",
        "ftp://x.example/a",
    };
    // Lower-case letters, a leading "x" and a broken link start are included because a quick check
    // before the pattern could easily judge them differently from the pattern itself.
    for (std::string_view text : texts)
        EXPECT_EQ(redact(rules(), text), refRedact(text)) << text;
    // Written out because the reference uses the same patterns and would follow any change in
    // them. With 14 digits after "DE" the number is masked; with 13 the text stays as it is.
    EXPECT_EQ(redact(rules(), texts[0]), "[IBAN]");
    EXPECT_EQ(redact(rules(), texts[1]), texts[1]);
}

// A group must give the same answers as asking its patterns one by one, in the order of its
// members.
TEST(LongBodies, PatternGroupsAnswerAsTheirMembers) {
    const RuleTables& r = rules();
    const PatternGroup* groups[] = {&r.categoryGroup, &r.actionGroup, &r.alertGroup};
    // Answers come back by position, so a group with fewer or more members than its rules could
    // not be matched to them.
    ASSERT_EQ(r.categoryGroup.members.size(), r.categoryRules.size());
    ASSERT_EQ(r.actionGroup.members.size(), r.actionRules.size());
    // Compares pointers, so the group has to refer to the table's own patterns, with security
    // first and urgent second.
    EXPECT_EQ(r.alertGroup.members, (std::vector<const LazyPattern*>{r.security.get(), r.urgent.get()}));
    Pieces pieces(11);
    // Alternates short and long texts: in 200 bytes many patterns find nothing, while 20,000 bytes
    // tend to hold several hits at once.
    for (int round = 0; round < 60; ++round) {
        const std::string text = pieces.text(round % 2 == 0 ? 200 : 20000);
        for (const PatternGroup* group : groups) {
            // Entry i is the answer of member i, found by a search of its own over the whole text.
            std::vector<bool> expected;
            for (const LazyPattern* member : group->members)
                expected.push_back(RE2::PartialMatch(text, **member));
            EXPECT_EQ(findEach(*group, text), expected) << "round " << round;
        }
    }
}

} // namespace
} // namespace qh
