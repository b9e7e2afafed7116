// The aggregator's memory of its last runs, for the status page and the
// textfile: one small JSON file beside the report. It keeps the newest
// kKeptRuns runs, the end of the newest run that succeeded, and how many runs
// in a row each source of the last run failed.
//
// Failures: false, with the reason in *error (plain text for the run report).
// A history that cannot be read is no failure: a new one is started.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "publisher/aggregator/report.h"

namespace morvesk::aggregator {

inline constexpr char kHistoryFile[] = "run-history.json";
inline constexpr std::size_t kKeptRuns = 30;

// One source as a run found it. Sources shown alike (their secrets masked)
// are one: read only when each of them was.
struct SourceState {
  std::string source;  // as the report shows it
  bool ok = false;
  std::string error;  // the first one's reason, when not ok
};

struct CheckCounts {
  std::map<std::string, std::size_t> classes;  // class name -> streams
  std::size_t removed = 0, returned = 0;
  double probeSeconds = 0;
};

struct RunRecord {
  double startedAt = 0, endedAt = 0;  // seconds since the Unix epoch
  double seconds = 0;
  bool ok = false;
  std::string error;
  std::vector<SourceState> sources;
  std::size_t entriesIn = 0, streamsOut = 0;
  std::optional<CheckCounts> checks;  // only when the streams were checked
  std::string generation;             // the published one, when published
};

struct RunHistory {
  std::vector<RunRecord> runs;  // oldest first
  std::optional<double> lastSuccessAt;
  std::map<std::string, std::size_t> failedRuns;  // source -> runs it failed in a row
};

// The run as the history keeps it.
RunRecord RecordOf(const RunReport& report);

// Adds run as the newest, drops the oldest past kKeptRuns, and moves the last
// success and the sources' failures in a row on by it.
void AddRun(RunRecord run, RunHistory* history);

// The newest run before the newest that checked streams, or null.
const RunRecord* PreviousChecked(const RunHistory& history);

// Alive streams over the streams the checks could judge (every class but
// unchecked); nullopt when there were none.
std::optional<double> AliveRatio(const CheckCounts& checks);

struct LoadedHistory {
  RunHistory history;
  // Why a new history was started; empty when one was read.
  std::string note;
};

// A missing, unreadable or damaged file gives an empty history and says so.
LoadedHistory LoadRunHistory(const std::filesystem::path& dir);

// Written durably, readable by the publisher's group only: it names the sources.
bool SaveRunHistory(const std::filesystem::path& dir, const RunHistory& history,
                    std::string* error);

}  // namespace morvesk::aggregator
