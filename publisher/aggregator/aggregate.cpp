#include "publisher/aggregator/aggregate.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/text/text.h"
#include "common/util/failure.h"
#include "publisher/aggregator/channels.h"
#include "publisher/aggregator/checks/check_streams.h"
#include "publisher/aggregator/durable_file.h"
#include "publisher/aggregator/glance/glance.h"
#include "publisher/aggregator/growth.h"
#include "publisher/aggregator/merge.h"
#include "publisher/aggregator/windows_program.h"
#include "publisher/publish/publish.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::Fail;
namespace {

// What the sources read so far gave.
struct Gathered {
  StreamSet streams;
  std::vector<std::string> guides;
};

// Takes a read playlist's streams and guides into gathered, within the run's
// limits, and counts the streams it had already; fails with the reason the
// source fails otherwise.
bool Take(Playlist playlist, const Config& config, Gathered* gathered, std::size_t* duplicates,
          std::string* error) {
  if (playlist.tooManyStreams) {
    return Fail(error, "more than max_source_entries " + std::to_string(config.maxSourceEntries) +
                           " entries");
  }
  if (playlist.streams.empty()) return Fail(error, "not a playlist: no stream address in it");
  const auto added = gathered->streams.AddWithin(std::move(playlist.streams), config.maxEntries);
  if (!added) {
    return Fail(error, "its entries would take the run past max_entries " +
                           std::to_string(config.maxEntries));
  }
  *duplicates = *added;
  gathered->guides.insert(gathered->guides.end(), playlist.guides.begin(), playlist.guides.end());
  return true;
}

SourceReport ReadSource(const std::string& source, const Config& config, Gathered* gathered) {
  SourceReport report;
  // Shown as UTF-8 whatever bytes the name holds, so the report stays valid.
  report.source = text::ToUtf8(text::ToCodePoints(ShownSource(source)));
  std::string body;
  if (!FetchSource(source, config.limits, config.peers, &body, &report.error)) return report;
  report.bytes = body.size();
  auto playlist = ParsePlaylist(body, config.maxSourceEntries);
  body = std::string();  // the source's bytes are not needed any more
  report.windows1251 = playlist.windows1251;
  report.lines = playlist.lines;
  report.dropped = std::move(playlist.dropped);
  report.streams = playlist.streams.size();
  std::string why;
  if (!Take(std::move(playlist), config, gathered, &report.duplicates, &why)) {
    report.error = std::move(why);
  }
  return report;
}

bool CheckFailures(const RunReport& report, const Config& config, std::string* error) {
  const auto failed = report.FailedSources();
  const auto all = report.sources.size();
  if (static_cast<double>(failed) <= config.maxFailedShare * static_cast<double>(all)) return true;
  char share[32];
  std::snprintf(share, sizeof share, "%g", config.maxFailedShare);
  return Fail(error, std::to_string(failed) + " of " + std::to_string(all) +
                         " sources failed, more than the allowed share " + share);
}

// Only the outputs are published: report.json and anything else a publisher
// left in the folder stay out of the generation.
std::vector<std::string> NotPublished(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const auto name = entry.path().filename().string();
    if (name != kPlaylistFile && name != kArchiveFile && name != kArchiverFile) {
      names.push_back(name);
    }
  }
  names.push_back(kReportFile);
  return names;
}

bool Publish(const Config& config, RunReport* report, std::string* error) {
  publish::PublishOptions options;
  options.exclude = NotPublished(config.outDir);
  options.mirrors = config.mirrors;
  options.deadline = config.publishDeadline;
  publish::Publication published;
  if (!publish::PublishGeneration(config.publishArea, config.outDir, options, &published, error)) {
    return Fail(error, "publishing failed: " + *error);
  }
  report->generation = published.generation;
  report->publishWarning = published.warning;
  return true;
}

// Writes the outputs and publishes them when asked.
bool Deliver(const Config& config, const Channels& channels, const std::vector<std::string>& guides,
             RunReport* report, std::string* error) {
  if (!WriteOutputs(config.outDir, channels, guides, config.archiver, config.layout, &report->bytes,
                    error)) {
    return false;
  }
  report->streamsWritten = channels.VariantCount();
  report->channels = {channels.Size(), channels.VariantCount(),
                      channels.VariantCount() - channels.Size()};
  if (config.publishArea.empty()) return true;
  if (!config.force &&
      !CheckGrowth(config.publishArea, report->bytes.archive, config.maxGrowth, error)) {
    return false;
  }
  return Publish(config, report, error);
}

// Before any source is fetched: a run without an archiver users can run
// could publish nothing.
bool CheckArchiver(const Config& config, std::string* error) {
  if (config.archiver.empty()) return Fail(error, "no archiver given (--archiver or \"archiver\")");
  if (std::error_code failure; !fs::is_regular_file(config.archiver, failure)) {
    return Fail(error, "the archiver " + config.archiver + " is no file");
  }
  if (config.allowAnyArchiver) return true;
  std::string what;
  if (CheckWindowsConsoleProgramFile(config.archiver, &what)) return true;
  return Fail(error, "the archiver " + config.archiver +
                         " is not a Windows x64 console program (PE, AMD64, console subsystem): "
                         "it is " +
                         what + "; item 2 runs it as rar.exe on the users' Windows");
}

bool Run(const Config& config, Progress* progress, RunReport* report, std::string* error) {
  if (config.sources.empty()) return Fail(error, "no source given (--source or \"sources\")");
  if (!CheckArchiver(config, error)) return false;
  Gathered gathered;
  if (progress) progress->Begin(Step::kFetching, config.sources.size());
  for (const auto& source : config.sources) {
    report->sources.push_back(ReadSource(source, config, &gathered));
    if (progress) progress->Advance(report->sources.back().streams);
  }
  if (!CheckFailures(*report, config, error)) return false;
  if (gathered.streams.Size() == 0) return Fail(error, "no stream in any source");
  auto streams = gathered.streams.Take();
  std::vector<VariantFigures> figures;
  ProbeState checked;
  if (config.checkStreams) {
    if (progress) progress->Begin(Step::kChecking, streams.size());
    if (!CheckStreams(config, progress, &streams, &figures, &report->checks.emplace(), &checked,
                      error)) {
      return false;
    }
    if (streams.empty()) return Fail(error, "no stream left after the stream checks");
  }
  Channels channels;
  if (!ArrangeChannels(std::move(streams), figures, &channels, error)) return false;
  if (!Deliver(config, channels, gathered.guides, report, error)) return false;
  if (!config.checkStreams || config.stateDir.empty()) return true;
  // Only a run that did its work moves the checks' memory on.
  return SaveProbeState(config.stateDir, checked, error);
}

bool MakeOutputFolder(const Config& config, std::string* error) {
  std::error_code failure;
  fs::create_directories(config.outDir, failure);
  return !failure || Fail(error, "cannot create " + config.outDir + ": " + failure.message());
}

double UnixTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Readable by the publisher's group only: it names every source. The run's
// outcome is on standard error too, so a report that cannot be written
// changes nothing of it.
void WriteReportFile(const Config& config, const RunReport& report) {
  std::string ignored;
  WriteFileDurably(fs::path(config.outDir) / kReportFile, ReportJson(report), kPrivateFileMode,
                   &ignored);
}

}  // namespace

RunReport Aggregate(const Config& config, Progress* progress) {
  const auto start = std::chrono::steady_clock::now();
  RunReport report;
  report.startedAt = UnixTime();
  std::string error;
  if (!MakeOutputFolder(config, &error) || !Run(config, progress, &report, &error)) {
    report.error = std::move(error);
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report.endedAt = UnixTime();
  ShowAtAGlance(config, &report);
  WriteReportFile(config, report);
  return report;
}

}  // namespace morvesk::aggregator
