// Throughput of analyzeMessage on one core: briefs per second on the fixture
// set of realistic messages, on 20,000-byte worst-case bodies, on long
// everyday bodies of 1 to 55 KiB as inbox intake meets them, and on growing
// bodies to show that the cost grows linearly with the input.
//
// Goals: at least 10,000 typical messages and at least 200 worst-case bodies
// per second per core (build with -DCMAKE_BUILD_TYPE=Release).

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/everyday_text.hpp"
#include "core/analysis/analyzer.hpp"
#include "core/model/text.hpp"
#include "tests/analysis/fixture_reader.hpp"

namespace qh {
namespace {

constexpr std::size_t kBodyLimit = kAnalysedBodyLimit;

const RuleTables& rules() {
    static const std::shared_ptr<const RuleTables> tables = [] {
        auto compiled = compileRuleTables();
        if (!compiled) {
            std::cerr << compiled.error().describe() << "\n";
            std::abort();
        }
        return *compiled;
    }();
    return *tables;
}

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() + piece.size() <= bytes)
        out += piece;
    return out;
}

Message messageWithBody(const std::string& body) {
    Message message;
    message.subject = "Frist: Rechnung und Unterlagen";
    message.sentDate = "2025-03-14T23:30:00+01:00";
    message.body = clipText(body, kBodyLimit);
    return message;
}

void BM_FixtureSet(benchmark::State& state) {
    std::vector<Message> messages;
    std::size_t bytes = 0;
    for (const auto& name : test::fixtureNames()) {
        messages.push_back(test::readFixtureMessage(name));
        bytes += messages.back().body.size() + messages.back().subject.size();
    }
    for (auto _ : state)
        for (const auto& message : messages)
            benchmark::DoNotOptimize(analyzeMessage(rules(), message));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FixtureSet);

// Bodies at the 20,000-byte limit that stress one part of the analysis each.
const std::vector<std::pair<std::string, std::string>>& worstCaseBodies() {
    static const std::vector<std::pair<std::string, std::string>> bodies{
        {"one_long_line", std::string(kBodyLimit, 'a')},
        {"tiny_sentences", repeated("A. ", kBodyLimit)},
        {"tiny_requests", repeated("Bitte. ", kBodyLimit)},
        {"lead_in_run", "Bitte " + repeated("bis ", kBodyLimit - 6)},
        {"frist_run", "Frist " + repeated("ist ", kBodyLimit - 6)},
        {"distinct_dates", repeated("Bitte bis 1.1.2025 zahlen. Bitte bis 2.1.2025 zahlen. ", kBodyLimit)},
        {"day_month_pairs", repeated("1. Mai ", kBodyLimit)},
        {"request_gaps", repeated("bitte muss please ", kBodyLimit)},
        {"links", repeated("http://x ", kBodyLimit)},
        {"account_digits", "DE" + repeated("12 3456 ", kBodyLimit - 2)},
        {"short_lines", repeated("Bitte bis morgen.\n", kBodyLimit)},
        {"umlauts", repeated("Überweisung fällig ä ", kBodyLimit)},
    };
    return bodies;
}

void BM_WorstCase(benchmark::State& state) {
    const auto& [name, body] = worstCaseBodies()[static_cast<std::size_t>(state.range(0))];
    const Message message = messageWithBody(body);
    state.SetLabel(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(analyzeMessage(rules(), message));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.body.size()));
}
BENCHMARK(BM_WorstCase)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

// Ordinary prose with requests, dates, links and account numbers, cut to size.
void BM_ScalingProse(benchmark::State& state) {
    const std::string prose =
        repeated("Bitte überweisen Sie den Betrag bis zum 15. März 2025 auf DE89 3704 0044 0532 0130 00. "
                 "Die Unterlagen finden Sie unter https://portal.example/akte?id=42 im Kundenportal.\n"
                 "Ihre Bestellung wird voraussichtlich morgen zugestellt. Frist: 01.04.2025.\n",
                 static_cast<std::size_t>(state.range(0)));
    const Message message = messageWithBody(prose);
    for (auto _ : state)
        benchmark::DoNotOptimize(analyzeMessage(rules(), message));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.body.size()));
}
BENCHMARK(BM_ScalingProse)->RangeMultiplier(2)->Range(625, 20000)->Complexity(benchmark::oN);

// The most sentences a body can hold.
void BM_ScalingTinySentences(benchmark::State& state) {
    const Message message = messageWithBody(repeated("Bitte. ", static_cast<std::size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(analyzeMessage(rules(), message));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.body.size()));
}
BENCHMARK(BM_ScalingTinySentences)->RangeMultiplier(2)->Range(625, 20000)->Complexity(benchmark::oN);

// Everyday long mail as inbox intake sees it: German and English prose with
// CR LF paragraphs, a quoted reply below, from about 1 KiB to past the limit.
std::vector<Message> longBodies() {
    const auto& kSentences = bench::kEverydaySentences;
    std::vector<Message> messages;
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525U + 1013904223U; };
    for (std::size_t target = 1024; target <= 55 * 1024; target += 1024) {
        std::string body;
        for (int i = 1; body.size() < target; ++i)
            body += std::string(kSentences[(next() >> 16) % std::size(kSentences)]) +
                    (i % 6 == 0 ? "\r\n\r\n" : " ");
        body += "\r\nAm 1. März 2026 schrieb Absender:\r\n> Frühere Nachricht\r\n";
        messages.push_back(messageWithBody(body));
    }
    return messages;
}

void BM_LongBodies(benchmark::State& state) {
    const std::vector<Message> messages = longBodies();
    std::size_t bytes = 0;
    for (const auto& message : messages)
        bytes += message.body.size();
    for (auto _ : state)
        for (const auto& message : messages)
            benchmark::DoNotOptimize(analyzeMessage(rules(), message));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LongBodies)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qh

BENCHMARK_MAIN();
