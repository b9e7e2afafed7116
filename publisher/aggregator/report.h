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
  // Who was removed and returned, by name (an address, masked as sources are,
  // where there is none): the first kNamesKept of each.
  std::vector<std::string> removedNames, returnedNames;
};

inline constexpr std::size_t kNamesKept = 1000;

// Adds name to *names while they are fewer than kNamesKept.
void KeepName(std::string name, std::vector<std::string>* names);

// What became of the files that show the runs at a glance (glance/glance.h):
// each empty when all went well.
struct GlanceReport {
  std::string history;     // why the run history was started anew, or was not kept
  std::string statusPage;  // why status.html was not written
  std::string textfile;    // why the textfile was not written
};

// How the written streams went into channels.
struct ChannelReport {
  std::size_t channels = 0;        // in the outputs
  std::size_t variantsKept = 0;    // streams in the outputs, every variant of every channel
  std::size_t variantsMerged = 0;  // of those, the ones in the channel of a better one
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
  // The run's start and end, in seconds since the Unix epoch.
  double startedAt = 0, endedAt = 0;
  GlanceReport glance;
  ChannelReport channels;

  std::size_t FailedSources() const;
  // Stream entries the sources gave, failed ones included (entries_read).
  std::size_t EntriesRead() const;
};

// One JSON object (the project's JSON text form).
std::string ReportJson(const RunReport& report);
// Lines for a person: one per source, then the totals and the outcome.
std::string ReportText(const RunReport& report);
// One line that sums the run up: outcome, time, sources, entries in and
// streams out, the classes, the generation.
std::string SummaryLine(const RunReport& report);

}  // namespace morvesk::aggregator
