#include "publisher/aggregator/glance/textfile.h"

#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <exception>
#include <map>

#include "common/util/failure.h"
#include "publisher/aggregator/durable_file.h"

namespace morvesk::aggregator {
using failure::Fail;
namespace {

// Gauges by name, each family made on its first value, in the order set.
class Figures {
 public:
  void Set(const std::string& name, const char* help, double value,
           const prometheus::Labels& labels = {}) {
    auto& family = families_[name];
    if (!family) {
      family = &prometheus::BuildGauge()
                    .Name("morvesk_aggregate_" + name)
                    .Help(help)
                    .Register(registry_);
    }
    family->Add(labels).Set(value);
  }

  std::string Text() const { return prometheus::TextSerializer().Serialize(registry_.Collect()); }

 private:
  prometheus::Registry registry_;
  std::map<std::string, prometheus::Family<prometheus::Gauge>*> families_;
};

void SetRun(const RunRecord& run, const RunHistory& history, Figures* figures) {
  figures->Set("run_start_timestamp_seconds",
               "When the last run started, in seconds since the Unix epoch.", run.startedAt);
  figures->Set("run_end_timestamp_seconds",
               "When the last run ended, in seconds since the Unix epoch.", run.endedAt);
  figures->Set("run_duration_seconds", "How long the last run took.", run.seconds);
  figures->Set("run_success", "1 when the last run succeeded, else 0.", run.ok ? 1 : 0);
  if (history.lastSuccessAt) {
    figures->Set("last_success_timestamp_seconds",
                 "When the newest run that succeeded ended, in seconds since the Unix epoch.",
                 *history.lastSuccessAt);
  }
  if (!run.generation.empty()) {
    figures->Set("published_generation_info", "The generation the last run published.", 1,
                 {{"generation", run.generation}});
  }
}

void SetSources(const RunRecord& run, const RunHistory& history, Figures* figures) {
  std::size_t ok = 0, failed = 0;
  for (const auto& source : run.sources) {
    figures->Set("source_ok", "1 when the source was read in the last run, else 0.",
                 source.ok ? 1 : 0, {{"source", source.source}});
    const auto found = history.failedRuns.find(source.source);
    figures->Set("source_failed_runs", "Runs in a row, up to the last, in which the source failed.",
                 static_cast<double>(found == history.failedRuns.end() ? 0 : found->second),
                 {{"source", source.source}});
    (source.ok ? ok : failed) += 1;
  }
  const char* help = "Sources of the last run, read (ok) or not (failed).";
  figures->Set("sources", help, static_cast<double>(ok), {{"outcome", "ok"}});
  figures->Set("sources", help, static_cast<double>(failed), {{"outcome", "failed"}});
  const char* entries = "Stream entries read from the sources (in) and streams written (out).";
  figures->Set("entries", entries, static_cast<double>(run.entriesIn), {{"stage", "in"}});
  figures->Set("entries", entries, static_cast<double>(run.streamsOut), {{"stage", "out"}});
}

void SetChecks(const CheckCounts& checks, const RunHistory& history, Figures* figures) {
  for (const auto& [name, count] : checks.classes) {
    figures->Set("streams", "Streams of the last run by the class their check found.",
                 static_cast<double>(count), {{"class", name}});
  }
  figures->Set("streams_removed", "Streams published before that the last run left out.",
               static_cast<double>(checks.removed));
  figures->Set("streams_returned", "Streams left out before that the last run published again.",
               static_cast<double>(checks.returned));
  figures->Set("probe_seconds", "How long the last run's stream checks took.", checks.probeSeconds);
  if (const auto ratio = AliveRatio(checks)) {
    figures->Set("alive_ratio", "Alive streams over the streams the last run's checks judged.",
                 *ratio);
  }
  const auto* previous = PreviousChecked(history);
  if (const auto ratio = previous ? AliveRatio(*previous->checks) : std::nullopt) {
    figures->Set("alive_ratio_previous", "The alive ratio of the run with checks before the last.",
                 *ratio);
  }
}

}  // namespace

bool TextfileText(const RunHistory& history, std::string* text, std::string* error) {
  if (history.runs.empty()) return Fail(error, "no run to show");
  const auto& run = history.runs.back();
  try {
    Figures figures;
    SetRun(run, history, &figures);
    SetSources(run, history, &figures);
    if (run.checks) SetChecks(*run.checks, history, &figures);
    *text = figures.Text();
  } catch (const std::exception& refused) {
    return Fail(error, std::string("the metrics library refused a figure: ") + refused.what());
  }
  return true;
}

bool WriteTextfile(const std::filesystem::path& dir, const std::string& text, std::string* error) {
  return WriteFileDurably(dir / kTextfile, text, 0644, error);
}

}  // namespace morvesk::aggregator
