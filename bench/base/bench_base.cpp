// The base helpers: growth on hostile input (the cost of reading a request
// object must stay linear in the number of its members, however often a key
// repeats; the complexity fit reports O(N) with a small RMS), and the JSON
// writer's throughput on the text of a large state reply.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/everyday_text.hpp"

#include "core/base/json_reader.hpp"
#include "core/base/json_writer.hpp"

namespace {

void BM_JsonRepeatedKeys(benchmark::State& state) {
    std::string text = "{";
    for (std::int64_t i = 0; i < state.range(0); ++i)
        text += "\"k\":1,";
    text += "\"k\":2}";
    for (auto _ : state) {
        auto value = qh::json::parse(text);
        std::int64_t k = 0;
        if (!value || !qh::json::read(*value, "K", k) || k != 2) state.SkipWithError("wrong value");
        benchmark::DoNotOptimize(k);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_JsonRepeatedKeys)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);

// Record-like string members (German text with umlauts, line breaks, a few
// characters that are always escaped) written into one object of about 8 MiB,
// the bulk of a full state reply.
void BM_JsonWriteStrings(benchmark::State& state) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i < 64; ++i) {
        std::string v;
        for (std::size_t k = 0; k <= i % 6; ++k)
            v.append(qh::bench::kEverydaySentences[(i + k) % std::size(qh::bench::kEverydaySentences)])
                .append(k % 3 == 2 ? "\n" : " ");
        if (i % 8 == 0) v += "<Rechnung & Mahnung>";
        values.push_back(std::move(v));
    }
    constexpr std::size_t kMembers = 40000;
    std::size_t bytes = 0;
    for (auto _ : state) {
        qh::JsonWriter w;
        w.beginObject();
        for (std::size_t i = 0; i < kMembers; ++i)
            w.member("summary", values[i % values.size()]);
        w.endObject();
        bytes = w.text().size();
        benchmark::DoNotOptimize(w.text().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_JsonWriteStrings)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
