// Growth of the base helpers on hostile input: the cost of reading a request
// object must stay linear in the number of its members, however often a key
// repeats (the complexity fit reports O(N) with a small RMS).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/base/json_reader.hpp"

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

} // namespace

BENCHMARK_MAIN();
