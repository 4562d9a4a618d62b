// Hostile and random input: every brief stays valid UTF-8 within its limits,
// pathological bodies finish, and the single-search action rule agrees with a
// plain per-sentence reference.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/analysis/deadline.hpp"
#include "core/analysis/internal/text_preparation.hpp"
#include "core/base/utf8.hpp"
#include "core/model/text.hpp"
#include "tests/analysis/fixture_reader.hpp"
#include "tests/analysis/rules_fixture.hpp"
#include "tests/support/corpus.hpp"

namespace qh {
namespace {

using test::rules;

constexpr std::size_t kBodyLimit = kAnalysedBodyLimit;

// Holds for a brief whatever the message was: keyed fields come from closed sets, text fields are
// valid UTF-8 within their limits. One bad brief reports each broken rule, as EXPECT carries on
// after a failure.
void expectWellFormed(const Brief& brief, const std::string& label) {
    static const std::set<std::string> kCategories(kCategoryKeys.begin(), kCategoryKeys.end());
    static const std::set<std::string> kStatuses{"urgent", "open", "routine", "info"};
    // An empty action is legal, for a message where no rule applied. The table's own actions are
    // added below, so a new action rule needs no change here.
    std::set<std::string> actions{"", std::string(kDeadlineAction), std::string(kSecurityAction),
                                  std::string(kUrgentAction)};
    for (const auto& rule : rules().actionRules)
        actions.emplace(rule.action);

    EXPECT_TRUE(kCategories.contains(brief.category)) << label;
    EXPECT_TRUE(kStatuses.contains(brief.status)) << label;
    EXPECT_TRUE(actions.contains(brief.action)) << label;
    for (const std::string* text : {&brief.summary, &brief.excerpt, &brief.evidence, &brief.deadline})
        EXPECT_TRUE(utf8::isValid(*text)) << label;
    EXPECT_FALSE(brief.summary.empty()) << label;
    // size() counts bytes, so these are byte limits: an "ä" uses up two.
    EXPECT_LE(brief.summary.size(), kSummaryLimit) << label;
    EXPECT_LE(brief.excerpt.size(), kExcerptLimit) << label;
    EXPECT_LE(brief.evidence.size(), kEvidenceLimit) << label;
    EXPECT_TRUE(brief.deadline.empty() || RE2::FullMatch(brief.deadline, R"(\d{4}-\d{2}-\d{2})")) << label;
}

void expectLineInvariants(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        // ASSERT leaves this helper on an empty line, because front() and back() below need at
        // least one character.
        ASSERT_FALSE(line.empty());
        EXPECT_TRUE(utf8::isValid(line));
        EXPECT_NE(line.front(), ' ');
        EXPECT_NE(line.back(), ' ');
        EXPECT_EQ(line.find("  "), std::string::npos);
        // The unsigned type matters: where plain char is signed, the bytes of "ä" would be
        // negative and count as below 0x20.
        for (unsigned char c : line)
            EXPECT_FALSE(c < 0x20 || c == 0x7F) << line;
    }
    for (const auto& sentence : splitSentences(rules(), lines)) {
        EXPECT_FALSE(sentence.empty());
        EXPECT_EQ(sentence.find('\n'), std::string::npos);
    }
}

// The first action rule that matches one candidate sentence on its own.
std::string_view referenceAction(const std::string& subject, const std::string& body) {
    // The subject is one candidate and is not split. It is repaired because RE2 reads its input as
    // UTF-8 by default.
    std::vector<std::string> candidates{utf8::repair(subject)};
    for (auto& s : splitSentences(rules(), relevantLines(rules(), body)))
        candidates.push_back(std::move(s));
    // Rules form the outer loop, so table order beats position: the first rule matching in the
    // last sentence wins over the second rule matching in the subject.
    for (const auto& rule : rules().actionRules)
        for (const auto& sentence : candidates)
            if (RE2::PartialMatch(sentence, **rule.pattern)) return rule.action;
    return {};
}

// Pieces that steer the generator into the vocabulary and its edges.
const std::vector<std::string> kPieces{
    "bitte ",
    "Bitte ",
    "please ",
    "muss ",
    "bis ",
    "bis zum ",
    "spätestens ",
    "Frist: ",
    "fällig – ",
    "due by ",
    "15.03.2025",
    "1. März 2025",
    "2025-04-01",
    "morgen",
    "today",
    ". ",
    "! ",
    "? ",
    "\n",
    "\r\n",
    "\r",
    "\t",
    "> ",
    "-- ",
    "Mit freundlichen Grüßen",
    "Am 1.2.2025 schrieb X:",
    "https://x.example/a",
    "DE89 3704 0044 0532 0130 00",
    "überweisen",
    "bestätigen",
    "hochladen",
    "unterschreiben",
    "Mahnung",
    "Paket",
    "Juni ",
    "Uni-",
    "Neue IBAN",
    "Newsletter",
    "Abmelden",
    "Hallo ",
    "Ä",
    "ß",
    "\u00AD",
    "\u200B",
    "\u00A0",
    "\uFEFF",
    "\u2028",
    "\xF0\x9F\x93\xA6",
    "\xFF",
    "\xC3",
    "\xE2\x82",
    "\x80",
    std::string(1, '\0'),
    "\x1B",
    "a",
    "Z",
    "1",
    "0",
    " ",
    "  ",
};

std::string randomText(std::mt19937& rng, std::size_t maxPieces) {
    std::uniform_int_distribution<std::size_t> count(0, maxPieces);
    // The upper bound is inclusive, so the last four values lie past the end of kPieces, and each
    // of them stands for one random byte.
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() + 3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out;
    const std::size_t n = count(rng);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = pick(rng);
        if (k < kPieces.size())
            out += kPieces[k];
        else
            out += static_cast<char>(byte(rng)); // any byte, valid or not
    }
    return out;
}

TEST(Robustness, RandomAndHostileBytesGiveWellFormedBriefs) {
    // The fixed seed repeats the same messages with the same standard library. All iterations
    // share one generator, so adding or removing a draw changes the messages after it.
    std::mt19937 rng(20250314);
    for (int i = 0; i < 400; ++i) {
        Message message;
        message.subject = randomText(rng, 40);
        message.body = randomText(rng, 600);
        message.sentDate = (i % 3 == 0) ? "2025-03-14T23:30:00+01:00" : randomText(rng, 3);
        // Converted to UTC, this moment falls on the first day of the year 10000, past what a
        // four-digit year can hold.
        message.date = (i % 5 == 0) ? "9999-12-31T23:59:59-23:59" : "";
        const Brief brief = analyzeMessage(rules(), message);
        const std::string label = "iteration " + std::to_string(i);
        expectWellFormed(brief, label);
        expectLineInvariants(relevantLines(rules(), message.body));
        // Urgent briefs are left out because referenceAction knows only the action table, not the
        // alerts.
        if (brief.status != kStatusUrgent) {
            std::string_view expected = referenceAction(message.subject, message.body);
            // A matching action rule keeps precedence. Only when none matched does evidence call
            // for the deadline action, and without evidence the action must be empty.
            if (expected.empty() && !brief.evidence.empty()) expected = kDeadlineAction;
            EXPECT_EQ(brief.action, expected) << label;
        }
    }
}

// Adds whole copies only, so the result can fall short of the requested size: a 7-byte piece with
// 500 stops at 71 copies, 497 bytes. The piece must not be empty, or the loop would never end.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() + piece.size() <= bytes)
        out += piece;
    return out;
}

// No timer is involved: a body passes once its analysis returns with a well-formed brief, and
// runaway work shows as a test that hangs.
TEST(Robustness, PathologicalBodiesFinish) {
    // Where a body has a lead-in, its length is taken off the repeated part, 6 for "Bitte " and 2
    // for "DE", which keeps the total within kBodyLimit.
    const std::vector<std::pair<std::string, std::string>> bodies{
        {"one long line", std::string(kBodyLimit, 'a')},
        {"one long line of words", repeated("Wort ", kBodyLimit)},
        {"tiny sentences", repeated("A. ", kBodyLimit)},
        {"tiny requests", repeated("Bitte. ", kBodyLimit)},
        {"lead-in run", "Bitte " + repeated("bis ", kBodyLimit - 6)},
        {"frist run", "Frist " + repeated("ist ", kBodyLimit - 6)},
        {"spätestens run", "Bitte " + repeated("spätestens am ", kBodyLimit - 6)},
        {"many distinct dates",
         repeated("Bitte bis 1.1.2025 zahlen. Bitte bis 2.1.2025 zahlen. ", kBodyLimit)},
        {"day-month pairs", repeated("1. Mai ", kBodyLimit)},
        {"request gaps", repeated("bitte muss please ", kBodyLimit)},
        {"links", repeated("http://", kBodyLimit)},
        {"account digits", "DE" + repeated("12 3456 ", kBodyLimit - 2)},
        {"blank lines", repeated("\n \u00A0\r\n", kBodyLimit)},
        {"quote lines", repeated("> x\n", kBodyLimit)},
        {"greetings", repeated("Hallo zusammen. ", kBodyLimit)},
        {"multi-byte", repeated("äöü\u00AD", kBodyLimit)},
    };
    for (const auto& [name, body] : bodies) {
        Message message;
        message.subject = "Frist: " + repeated("bis ", 500);
        message.body = clipText(body, kBodyLimit);
        message.sentDate = "2025-03-14T23:30:00+01:00";
        expectWellFormed(analyzeMessage(rules(), message), name);
    }
}

TEST(Robustness, ThirdPartyMailCorpus) {
    const std::filesystem::path corpus = testing::thirdPartyCorpus();
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string raw(kBodyLimit, '\0');
        in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
        // A file shorter than the buffer makes read() fail, yet gcount() still gives the bytes
        // that arrived. Cutting to that count keeps the buffer's zero bytes out of the message.
        raw.resize(static_cast<std::size_t>(in.gcount()));
        Message message;
        // The first 600 bytes serve as the subject and again as the start of the body; the cut may
        // fall inside a character.
        message.subject = cleanHeader(raw.substr(0, 600), 540);
        message.body = clipText(raw, kBodyLimit);
        expectWellFormed(analyzeMessage(rules(), message), entry.path().string());
    }
}

} // namespace
} // namespace qh

namespace qh {
namespace {

TEST(Robustness, SharedTablesServeSeveralThreadsAtOnce) {
    std::vector<Message> messages;
    for (const auto& name : test::fixtureNames())
        messages.push_back(test::readFixtureMessage(name));
    std::vector<Brief> expected;
    for (const auto& message : messages)
        expected.push_back(analyzeMessage(rules(), message));
    // Each thread writes only its own counter, so no lock is needed. The vector never grows
    // afterwards, which keeps the elements in place.
    std::vector<int> mismatches(4, 0);
    {
        // A jthread joins in its destructor, so the end of this block waits for all the threads.
        // Without the block the counters would be read while still being written.
        std::vector<std::jthread> threads;
        // The index is captured by value, since the loop changes its own copy while earlier
        // threads are running.
        for (std::size_t t = 0; t < mismatches.size(); ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round)
                    for (std::size_t i = 0; i < messages.size(); ++i)
                        if (analyzeMessage(rules(), messages[i]) != expected[i]) ++mismatches[t];
            });
    }
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

} // namespace
} // namespace qh
