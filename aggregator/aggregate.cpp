/*
 * Turns the configured sources into one list of streams and writes it out. Run reads the sources
 * in their configured order into one shared StreamSet, then sorts the streams, checks them if
 * asked, writes the outputs and publishes them when a publish area is set. Its steps report
 * failure as a text, where empty means success, and the first failure ends the run. A single
 * failed source is only noted until all have been read. The RunReport is filled along the way and
 * written last, so runs that stop early leave one too.
 */
#include "aggregator/aggregate.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "aggregator/check_streams.h"
#include "aggregator/merge.h"
#include "server/publish.h"
#include "text/text.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
namespace {

// A failure stays in this source's report and does not stop the run; CheckFailures weighs them
// together later. A source that was read but holds no stream counts as failed too.
SourceReport ReadSource(const std::string& source, const FetchLimits& limits, StreamSet* set) {
  SourceReport report;
  // Shown as UTF-8 whatever bytes the name holds, so the report stays valid.
  report.source = text::ToUtf8(text::ToCodePoints(ShownSource(source)));
  auto fetched = FetchSource(source, limits);
  if (!fetched.error.empty()) {
    report.error = std::move(fetched.error);
    return report;
  }
  report.bytes = fetched.body.size();
  auto playlist = ParsePlaylist(fetched.body);
  fetched.body = std::string();  // the source's bytes are not needed any more
  report.windows1251 = playlist.windows1251;
  report.lines = playlist.lines;
  report.dropped = std::move(playlist.dropped);
  // Counted before Add takes the streams over, so duplicates are still included.
  report.streams = playlist.streams.size();
  if (playlist.streams.empty()) {
    report.error = "not a playlist: no stream address in it";
    return report;
  }
  report.duplicates = set->Add(std::move(playlist.streams));
  return report;
}

// Exactly the allowed share still passes: with 4 sources and a share of 0.5, 2 failures return an
// empty text and 3 return an error.
std::string CheckFailures(const RunReport& report, const Config& config) {
  const auto failed = report.FailedSources();
  const auto all = report.sources.size();
  if (static_cast<double>(failed) <= config.maxFailedShare * static_cast<double>(all)) return "";
  char share[32];
  std::snprintf(share, sizeof share, "%g", config.maxFailedShare);
  return std::to_string(failed) + " of " + std::to_string(all) +
         " sources failed, more than the allowed share " + share;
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
  // Added without looking: report.json is written after publishing, so on a first run the listing
  // above cannot have found it.
  names.push_back(kReportFile);
  return names;
}

std::string Publish(const Config& config, RunReport* report) {
  server::PublishOptions options;
  options.exclude = NotPublished(config.outDir);
  const auto published = server::PublishGeneration(config.publishArea, config.outDir, options);
  if (!published.error.empty()) return "publishing failed: " + published.error;
  report->generation = published.generation;
  return "";
}

std::string Run(const Config& config, RunReport* report) {
  if (config.sources.empty()) return "no source given (--source or \"sources\")";
  if (config.archiver.empty()) return "no archiver given (--archiver or \"archiver\")";
  // Before any source is fetched: a run without the archiver could publish nothing.
  if (std::error_code error; !fs::is_regular_file(config.archiver, error)) {
    return "the archiver " + config.archiver + " is no file";
  }
  std::error_code ec;
  StreamSet set;
  // The order matters: the set keeps the first stream of an address, so an earlier source wins
  // over a later one.
  for (const auto& source : config.sources) {
    report->sources.push_back(ReadSource(source, config.limits, &set));
  }
  if (auto failures = CheckFailures(*report, config); !failures.empty()) return failures;
  if (set.Size() == 0) return "no stream in any source";
  std::string error;
  auto streams = set.TakeSorted(&error);
  if (!error.empty()) return error;
  if (config.checkStreams) {
    fs::create_directories(config.outDir, ec);
    // emplace creates the checks part before the call, so the report has it even when the checks
    // fail. The list goes in by pointer and can come back shorter, hence the test for an empty
    // one.
    error = CheckStreams(config, &streams, &report->checks.emplace());
    if (!error.empty()) return error;
    if (streams.empty()) return "no stream left after the stream checks";
  }
  error =
      WriteOutputs(config.outDir, streams, config.archiver, config.filesPerFolder, &report->bytes);
  if (!error.empty()) return error;
  report->streamsWritten = streams.size();
  return config.publishArea.empty() ? "" : Publish(config, report);
}

void WriteReportFile(const Config& config, const RunReport& report) {
  std::error_code error;
  fs::create_directories(config.outDir, error);
  std::ofstream(fs::path(config.outDir) / kReportFile, std::ios::binary | std::ios::trunc)
      << ReportJson(report);
}

}  // namespace

// The time is taken before the report is written, so seconds leaves out that last write. Run's
// text goes into the report first, so the file holds the final outcome.
RunReport Aggregate(const Config& config) {
  const auto start = std::chrono::steady_clock::now();
  RunReport report;
  report.error = Run(config, &report);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  WriteReportFile(config, report);
  return report;
}

}  // namespace morvesk::aggregator
