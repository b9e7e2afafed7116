// The run report: for the publisher on standard error and as report.json
// beside the outputs (which is not published).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "publisher/aggregator/outputs.h"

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

// What the stream checks found and what they left out.
struct CheckReport {
  std::map<std::string, std::size_t> classes;  // every class name, even at 0
  std::size_t removedDead = 0, removedStale = 0;
  std::size_t added = 0, removed = 0, returned = 0;  // against the last run's outputs
  std::size_t notCheckedInTime = 0;                  // unchecked: probe_budget_seconds ran out
  double probeSeconds = 0;
  std::string firstRun;  // why this run counts as the first; empty when a state was read
};

struct RunReport {
  std::vector<SourceReport> sources;
  std::size_t streamsWritten = 0;
  OutputSizes bytes;
  double seconds = 0;
  std::string generation;             // the published generation, when published
  std::string publishWarning;         // what could not be tidied on a mirror after publishing
  std::string error;                  // why the run failed; empty when it succeeded
  std::optional<CheckReport> checks;  // only when the streams were checked

  std::size_t FailedSources() const;
};

// One JSON object (the project's JSON text form).
std::string ReportJson(const RunReport& report);
// Lines for a person: one per source, then the totals and the outcome.
std::string ReportText(const RunReport& report);

}  // namespace morvesk::aggregator
