// morvesk-aggregate: gathers source playlists into what the playlist service
// publishes. Exit status 0 only when the outputs were written (and published,
// when asked); 1 when the run failed; 2 for a bad command line.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <optional>
#include <string>

#include "publisher/aggregator/aggregate.h"

int main(int argc, char** argv) {
  using namespace morvesk::aggregator;
  // Names are UTF-8 throughout; in a UTF-8 character type libarchive takes
  // them as they are instead of converting each through iconv.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  Config config;
  std::string help, error;
  if (!ParseCommandLine({argv + 1, argv + argc}, &config, &help, &error)) {
    std::fprintf(stderr, "morvesk-aggregate: %s\n", error.c_str());
    return 2;
  }
  if (!help.empty()) {
    std::fputs(help.c_str(), stdout);
    return 0;
  }
  // Progress only for a person watching: under systemd it would fill the journal.
  std::optional<TerminalProgress> progress;
  if (isatty(STDERR_FILENO)) progress.emplace(stderr);
  const auto report = Aggregate(config, progress ? &*progress : nullptr);
  if (progress) progress->End();
  std::fputs(ReportText(report).c_str(), stderr);
  std::fputs(SummaryLine(report).c_str(), stderr);
  return report.error.empty() ? 0 : 1;
}
