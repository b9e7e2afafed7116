// Archive names from titles of any length: the time must grow with the
// title's length, not with its square (a source may carry a title of many MB).
#include <benchmark/benchmark.h>

#include <string>

#include "publisher/aggregator/names.h"

namespace {

void BM_PlainWindowsNameOfTitle(benchmark::State& state) {
  std::string title;
  // Cyrillic, two bytes a letter, as most titles here are.
  while (title.size() < static_cast<std::size_t>(state.range(0))) title += "Канал ";
  for (auto _ : state)
    benchmark::DoNotOptimize(morvesk::aggregator::PlainWindowsName(title, ".m3u"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * title.size()));
  state.SetComplexityN(state.range(0));
}
// 1 MB and 4 MB titles; the fitted line is O(N) when the cost is linear.
BENCHMARK(BM_PlainWindowsNameOfTitle)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
