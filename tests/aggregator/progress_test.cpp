// The progress a person at a terminal sees while a run fetches and checks.
#include "publisher/aggregator/progress.h"

#include <gtest/gtest.h>

namespace morvesk::aggregator {
namespace {

TEST(ProgressTest, ALineSaysDoneOfTotalTheRateAndTheTimeLeft) {
  const struct {
    Step step;
    std::size_t done, total, entries;
    double seconds;
    const char* line;
  } cases[] = {
      {Step::kFetching, 0, 8, 0, 0, "fetching: 0/8 sources, 0 entries"},
      {Step::kFetching, 2, 8, 100000, 4,
       "fetching: 2/8 sources, 100000 entries, 25000 entries/s, 12 s left"},
      {Step::kFetching, 8, 8, 400000, 16,
       "fetching: 8/8 sources, 400000 entries, 25000 entries/s, done in 16 s"},
      {Step::kChecking, 0, 10000, 0, 3, "checking: 0/10000 streams"},
      {Step::kChecking, 250, 10000, 0, 10,
       "checking: 250/10000 streams, 25 streams/s, 6 min 30 s left"},
      {Step::kChecking, 3, 40000, 0, 2,
       "checking: 3/40000 streams, 1.5 streams/s, 7 h 24 min left"},
      {Step::kChecking, 12, 12, 0, 1.4, "checking: 12/12 streams, 8.6 streams/s, done in 1 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressLine(c.step, c.done, c.total, c.entries, c.seconds), c.line);
  }
}

}  // namespace
}  // namespace morvesk::aggregator
