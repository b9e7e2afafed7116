// What the figures cost an instance: counting one answered post, and one
// scrape of the whole text (the process's figures read from /proc included).
#include <benchmark/benchmark.h>

#include <string>

#include "publisher/service/metrics.h"

namespace {

using morvesk::service::Outcome;
using morvesk::service::Reply;
using morvesk::service::RequestType;

void BM_CountReply(benchmark::State& state) {
  morvesk::service::ServiceMetrics metrics;
  const Reply reply{RequestType::kRequestFile, Outcome::kOk, "OK=", "request_file answered"};
  for (auto _ : state) metrics.CountReply(reply, 0.0001, nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CountReply);

void BM_MetricsText(benchmark::State& state) {
  morvesk::service::ServiceMetrics metrics;
  Reply keyReply{RequestType::kQueryKey, Outcome::kOk, "OK=", "query_key issued"};
  keyReply.build = morvesk::service::KnownBuild{"1.0", "1"};
  metrics.CountReply(keyReply, 0.0003, nullptr);
  const morvesk::service::ServingState serving{std::nullopt, "g-0000000042-20261214T101500Z"};
  std::string text;
  std::string error;
  for (auto _ : state) {
    if (!metrics.Text(serving, &text, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MetricsText)->Unit(benchmark::kMicrosecond);

}  // namespace
