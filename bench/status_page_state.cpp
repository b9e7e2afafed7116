// The state bench/status_page.sh renders: 30 runs of STREAMS checked streams
// each from 8 sources, one of which fails now and then, and a last run that
// removed and returned more streams than the page lists. Written through the
// aggregator's own history and page code into DIR/status.html.
//   status_page_state DIR [STREAMS]
#include <cstdio>
#include <string>

#include "publisher/aggregator/checks/stream_class.h"
#include "publisher/aggregator/glance/run_history.h"
#include "publisher/aggregator/glance/status_page.h"

namespace {

using namespace morvesk::aggregator;

constexpr int kSources = 8;
constexpr double kFirstStart = 1797000000;  // runs twice a day from here
constexpr double kHalfDay = 43200;

RunReport Run(int index, std::size_t streams) {
  RunReport report;
  report.startedAt = kFirstStart + index * kHalfDay;
  report.seconds = 40 + index % 7;
  report.endedAt = report.startedAt + report.seconds;
  for (int s = 0; s < kSources; ++s) {
    SourceReport source;
    source.source = "https://playlists" + std::to_string(s) + ".example.org/tv.m3u?token=***";
    if (s == 3 && index % 4 == 0) source.error = "HTTP status 503";
    source.streams = source.error.empty() ? streams / kSources : 0;
    report.sources.push_back(source);
  }
  auto& checks = report.checks.emplace();
  const std::size_t dead = streams / 10 + static_cast<std::size_t>(index * 7);
  const std::size_t blocked = streams / 20, transient = streams / 25, certificate = streams / 100;
  const std::size_t unchecked = streams / 50;
  checks.classes = {{ClassName(StreamClass::kAlive),
                     streams - dead - blocked - transient - certificate - unchecked},
                    {ClassName(StreamClass::kDead), dead},
                    {ClassName(StreamClass::kBlocked), blocked},
                    {ClassName(StreamClass::kTransient), transient},
                    {ClassName(StreamClass::kCertificate), certificate},
                    {ClassName(StreamClass::kUnchecked), unchecked}};
  checks.removed = streams / 8;
  checks.returned = streams / 9;
  for (std::size_t i = 0; i < checks.removed; ++i) {
    KeepName("Канал " + std::to_string(i) + " (1080p)", &checks.removedNames);
  }
  for (std::size_t i = 0; i < checks.returned; ++i) {
    KeepName("Радио " + std::to_string(i), &checks.returnedNames);
  }
  checks.probeSeconds = report.seconds - 5;
  report.streamsWritten = streams - checks.removed;
  report.generation = std::to_string(index + 1);
  return report;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: status_page_state DIR [STREAMS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t streams = argc > 2 ? std::stoul(argv[2]) : 10000;
  RunHistory history;
  RunReport last;
  for (int index = 0; index < static_cast<int>(kKeptRuns); ++index) {
    last = Run(index, streams);
    AddRun(RecordOf(last), &history);
  }
  std::string error;
  if (!SaveRunHistory(dir, history, &error) ||
      !WriteStatusPage(dir, StatusPageHtml(history, last), "", &error)) {
    std::fprintf(stderr, "status_page_state: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
