#include "publisher/aggregator/glance/run_history.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "common/util/failure.h"
#include "common/util/jsontext.h"
#include "common/util/readfile.h"
#include "publisher/aggregator/checks/stream_class.h"
#include "publisher/aggregator/durable_file.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::Fail;
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr char kFormat[] = "morvesk-aggregate run history 1";
// Far above what 30 runs of any sensible set of sources take.
constexpr std::uint64_t kMostBytes = 16 << 20;

template <typename T>
bool Holds(const Json& value) {
  if constexpr (std::is_same_v<T, bool>) return value.is_boolean();
  if constexpr (std::is_same_v<T, std::string>) return value.is_string();
  // Counts are written as whole numbers at or above zero.
  if constexpr (std::is_same_v<T, std::size_t>) return value.is_number_unsigned();
  if constexpr (std::is_same_v<T, double>) return value.is_number();
}

// One member of a JSON object: false when it is missing or of another type.
template <typename T>
bool Read(const Json& object, const char* name, T* out) {
  const auto found = object.find(name);
  if (found == object.end() || !Holds<T>(*found)) return false;
  *out = found->get<T>();
  return true;
}

// An object whose every member is a count.
bool Read(const Json& object, const char* name, std::map<std::string, std::size_t>* out) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_object()) return false;
  for (const auto& [key, value] : found->items()) {
    if (!value.is_number_unsigned()) return false;
    (*out)[key] = value.get<std::size_t>();
  }
  return true;
}

bool ReadSources(const Json& run, std::vector<SourceState>* sources) {
  const auto found = run.find("sources");
  if (found == run.end() || !found->is_array()) return false;
  for (const auto& item : *found) {
    SourceState source;
    if (!item.is_object() || !Read(item, "source", &source.source) ||
        !Read(item, "ok", &source.ok) || !Read(item, "error", &source.error)) {
      return false;
    }
    sources->push_back(std::move(source));
  }
  return true;
}

bool ReadChecks(const Json& run, std::optional<CheckCounts>* checks) {
  const auto found = run.find("checks");
  if (found == run.end()) return true;
  auto& counts = checks->emplace();
  return found->is_object() && Read(*found, "classes", &counts.classes) &&
         Read(*found, "removed", &counts.removed) && Read(*found, "returned", &counts.returned) &&
         Read(*found, "probe_seconds", &counts.probeSeconds);
}

bool ReadRun(const Json& json, RunRecord* run) {
  return json.is_object() && Read(json, "started", &run->startedAt) &&
         Read(json, "ended", &run->endedAt) && Read(json, "seconds", &run->seconds) &&
         Read(json, "ok", &run->ok) && Read(json, "error", &run->error) &&
         ReadSources(json, &run->sources) && Read(json, "entries_in", &run->entriesIn) &&
         Read(json, "streams_out", &run->streamsOut) && ReadChecks(json, &run->checks) &&
         Read(json, "generation", &run->generation);
}

bool ReadHistory(const Json& json, RunHistory* history) {
  std::string format;
  if (!json.is_object() || !Read(json, "format", &format) || format != kFormat ||
      !Read(json, "failed_runs", &history->failedRuns)) {
    return false;
  }
  if (json.contains("last_success") &&
      !Read(json, "last_success", &history->lastSuccessAt.emplace())) {
    return false;
  }
  const auto runs = json.find("runs");
  if (runs == json.end() || !runs->is_array()) return false;
  for (const auto& item : *runs) {
    if (!ReadRun(item, &history->runs.emplace_back())) return false;
  }
  // A file written by hand or by a build that kept more: the newest only.
  if (history->runs.size() > kKeptRuns) {
    history->runs.erase(history->runs.begin(), history->runs.end() - kKeptRuns);
  }
  return true;
}

OrderedJson RunJson(const RunRecord& run) {
  OrderedJson sources = OrderedJson::array();
  for (const auto& source : run.sources) {
    sources.push_back({{"source", source.source}, {"ok", source.ok}, {"error", source.error}});
  }
  OrderedJson json = {{"started", run.startedAt},    {"ended", run.endedAt},
                      {"seconds", run.seconds},      {"ok", run.ok},
                      {"error", run.error},          {"sources", std::move(sources)},
                      {"entries_in", run.entriesIn}, {"streams_out", run.streamsOut}};
  if (run.checks) {
    json["checks"] = {{"classes", run.checks->classes},
                      {"removed", run.checks->removed},
                      {"returned", run.checks->returned},
                      {"probe_seconds", run.checks->probeSeconds}};
  }
  json["generation"] = run.generation;
  return json;
}

}  // namespace

RunRecord RecordOf(const RunReport& report) {
  RunRecord run;
  run.startedAt = report.startedAt;
  run.endedAt = report.endedAt;
  run.seconds = report.seconds;
  run.ok = report.error.empty();
  run.error = report.error;
  for (const auto& source : report.sources) {
    const auto same = std::find_if(run.sources.begin(), run.sources.end(),
                                   [&](const SourceState& s) { return s.source == source.source; });
    if (same == run.sources.end()) {
      run.sources.push_back({source.source, source.error.empty(), source.error});
    } else if (same->ok && !source.error.empty()) {
      *same = {source.source, false, source.error};
    }
  }
  run.entriesIn = report.EntriesRead();
  run.streamsOut = report.streamsWritten;
  if (report.checks) {
    run.checks = CheckCounts{report.checks->classes, report.checks->removed,
                             report.checks->returned, report.checks->probeSeconds};
  }
  run.generation = report.generation;
  return run;
}

void AddRun(RunRecord run, RunHistory* history) {
  if (run.ok) history->lastSuccessAt = run.endedAt;
  // A run that stopped before reading any source says nothing of them.
  if (!run.sources.empty()) {
    std::map<std::string, std::size_t> failedRuns;
    for (const auto& source : run.sources) {
      const auto before = history->failedRuns.find(source.source);
      const auto failedBefore = before == history->failedRuns.end() ? 0 : before->second;
      failedRuns[source.source] = source.ok ? 0 : failedBefore + 1;
    }
    history->failedRuns = std::move(failedRuns);
  }
  history->runs.push_back(std::move(run));
  if (history->runs.size() > kKeptRuns) history->runs.erase(history->runs.begin());
}

const RunRecord* PreviousChecked(const RunHistory& history) {
  for (auto run = history.runs.rbegin() + (history.runs.empty() ? 0 : 1);
       run != history.runs.rend(); ++run) {
    if (run->checks) return &*run;
  }
  return nullptr;
}

std::optional<double> AliveRatio(const CheckCounts& checks) {
  std::size_t judged = 0, alive = 0;
  for (const auto& [name, count] : checks.classes) {
    if (name != ClassName(StreamClass::kUnchecked)) judged += count;
    if (name == ClassName(StreamClass::kAlive)) alive = count;
  }
  if (judged == 0) return std::nullopt;
  return static_cast<double>(alive) / static_cast<double>(judged);
}

LoadedHistory LoadRunHistory(const fs::path& dir) {
  const auto file = dir / kHistoryFile;
  const std::string anew = ": a new one is started";
  std::string text;
  readfile::ReadFailure failure{};
  if (!readfile::ReadFileCapped(file.string(), kMostBytes, &text, &failure)) {
    std::error_code missing;
    if (!fs::exists(file, missing)) return {{}, "no run history in " + dir.string() + anew};
    if (failure == readfile::ReadFailure::kTooLarge) {
      return {{}, file.string() + " is too large" + anew};
    }
    return {{}, "cannot read " + file.string() + anew};
  }
  LoadedHistory loaded;
  const auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !ReadHistory(json, &loaded.history)) {
    return {{}, file.string() + " is damaged" + anew};
  }
  return loaded;
}

bool SaveRunHistory(const fs::path& dir, const RunHistory& history, std::string* error) {
  OrderedJson runs = OrderedJson::array();
  for (const auto& run : history.runs) runs.push_back(RunJson(run));
  OrderedJson json = {{"format", kFormat}};
  if (history.lastSuccessAt) json["last_success"] = *history.lastSuccessAt;
  json["failed_runs"] = history.failedRuns;
  json["runs"] = std::move(runs);
  const auto text = jsontext::WriteJsonText(json);
  if (!text) return Fail(error, "the run history holds what JSON cannot: not saved");
  return WriteFileDurably(dir / kHistoryFile, *text + "\n", kPrivateFileMode, error);
}

}  // namespace morvesk::aggregator
