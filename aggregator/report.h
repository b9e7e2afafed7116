// The run report: for the publisher on standard error and as report.json
// beside the outputs (which is not published).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "aggregator/outputs.h"

namespace morvesk::aggregator {

inline constexpr char kReportFile[] = "report.json";

struct SourceReport {
  std::string source;  // credentials hidden
  std::string error;   // why it was skipped; empty when it was read
  std::size_t bytes = 0;
  bool windows1251 = false;
  std::size_t lines = 0, streams = 0, duplicates = 0;
  std::map<std::string, std::size_t> dropped;  // reason -> lines
};

struct RunReport {
  std::vector<SourceReport> sources;
  std::size_t streamsWritten = 0;
  OutputSizes bytes;
  double seconds = 0;
  std::string generation;  // the published generation, when published
  std::string error;       // why the run failed; empty when it succeeded

  std::size_t FailedSources() const;
};

// One JSON object (the project's JSON text form).
std::string ReportJson(const RunReport& report);
// Lines for a person: one per source, then the totals and the outcome.
std::string ReportText(const RunReport& report);

}  // namespace morvesk::aggregator
