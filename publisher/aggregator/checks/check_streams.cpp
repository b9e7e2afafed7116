#include "publisher/aggregator/checks/check_streams.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "publisher/aggregator/checks/probe_state.h"
#include "publisher/aggregator/durable_file.h"
#include "publisher/aggregator/fetch.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
namespace {

std::vector<ProbeTarget> Targets(const std::vector<Stream>& streams) {
  std::vector<ProbeTarget> targets;
  targets.reserve(streams.size());
  for (const auto& stream : streams) {
    targets.push_back({std::string(stream.Address()), HeadersOf(stream.Text())});
  }
  return targets;
}

LoadedState LoadState(const Config& config) {
  if (config.stateDir.empty()) return {{}, "no state folder: every run counts as the first"};
  return LoadProbeState(config.stateDir);
}

// What the publisher knows a stream by: its name, or its address masked as
// sources are.
std::string Label(const Stream& stream) {
  return stream.Name().empty() ? ShownSource(std::string(stream.Address()))
                               : std::string(stream.Name());
}

// Counts the stream's class and what publishing it or not changes.
void Count(const AddressRecord* before, const AddressRecord& now, StreamClass streamClass,
           Verdict verdict, const Stream& stream, CheckReport* report) {
  ++report->classes[ClassName(streamClass)];
  report->removedDead += verdict == Verdict::kRemovedDead;
  report->removedStale += verdict == Verdict::kRemovedStale;
  const bool wasPublished = before && before->published;
  const bool returned = now.published && before && !wasPublished;
  const bool removed = wasPublished && !now.published;
  report->added += now.published && !before;
  report->returned += returned;
  report->removed += removed;
  if (returned) KeepName(Label(stream), &report->returnedNames);
  if (removed) KeepName(Label(stream), &report->removedNames);
}

std::string CheckLine(const std::string& address, const ProbeResult& result) {
  // In the order the fields are documented, for readers that go by position.
  const nlohmann::ordered_json line = {{"address", address},
                                       {"class", ClassName(result.streamClass)},
                                       {"detail", result.detail},
                                       {"status", result.status},
                                       {"seconds", result.seconds}};
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Not published, but it names every stream the sources gave: not for everyone.
bool WriteChecks(const fs::path& file, const std::vector<ProbeTarget>& targets,
                 const std::vector<ProbeResult>& results, std::string* error) {
  return WriteFileDurably(
      file,
      [&](FileWriter& out) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
          if (!out.Put(CheckLine(targets[i].address, results[i]))) return false;
        }
        return true;
      },
      kPrivateFileMode, error);
}

}  // namespace

bool CheckStreams(const Config& config, Progress* progress, std::vector<Stream>* streams,
                  std::vector<VariantFigures>* figures, CheckReport* report, ProbeState* next,
                  std::string* error) {
  for (const auto streamClass : kStreamClasses) report->classes[ClassName(streamClass)] = 0;
  auto loaded = LoadState(config);
  report->firstRun = loaded.firstRun;
  const auto targets = Targets(*streams);
  const auto start = std::chrono::steady_clock::now();
  const auto results = ProbeStreams(targets, config.probe, config.peers, progress);
  report->probeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  next->clear();
  figures->clear();
  std::vector<Stream> kept;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto found = loaded.records.find(targets[i].address);
    const auto* before = found == loaded.records.end() ? nullptr : &found->second;
    auto record = NextRecord(before ? *before : AddressRecord{}, results[i].streamClass);
    const auto verdict = Decide(record, results[i].streamClass, config.rules);
    record.published = verdict == Verdict::kPublish;
    Count(before, record, results[i].streamClass, verdict, (*streams)[i], report);
    report->notCheckedInTime += results[i].outOfBudget;
    if (record.published) {
      kept.push_back(std::move((*streams)[i]));
      figures->push_back({results[i].streamClass, results[i].master});
    }
    (*next)[targets[i].address] = record;
  }
  for (const auto& [address, record] : loaded.records) {
    if (!record.published || next->contains(address)) continue;
    ++report->removed;
    KeepName(ShownSource(address), &report->removedNames);
  }
  *streams = std::move(kept);
  return WriteChecks(fs::path(config.outDir) / kChecksFile, targets, results, error);
}

}  // namespace morvesk::aggregator
