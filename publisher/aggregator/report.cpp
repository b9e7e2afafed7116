#include "publisher/aggregator/report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/util/jsontext.h"

namespace morvesk::aggregator {
namespace {

using Json = nlohmann::ordered_json;

struct Totals {
  std::size_t lines = 0, streams = 0, duplicates = 0;
  std::map<std::string, std::size_t> dropped;
};

Totals Sum(const RunReport& report) {
  Totals totals;
  for (const auto& source : report.sources) {
    totals.lines += source.lines;
    totals.streams += source.streams;
    totals.duplicates += source.duplicates;
    for (const auto& [reason, lines] : source.dropped) totals.dropped[reason] += lines;
  }
  return totals;
}

Json DroppedJson(const std::map<std::string, std::size_t>& dropped) {
  Json object = Json::object();
  for (const auto& [reason, lines] : dropped) object[reason] = lines;
  return object;
}

std::string DroppedText(const std::map<std::string, std::size_t>& dropped) {
  std::string text;
  for (const auto& [reason, lines] : dropped) {
    text += (text.empty() ? "" : ", ") + reason + " " + std::to_string(lines);
  }
  return text.empty() ? "none" : text;
}

void AddChecks(const CheckReport& checks, Json* document) {
  Json classes = Json::object();
  for (const auto& [name, count] : checks.classes) classes[name] = count;
  (*document)["checks"] = std::move(classes);
  (*document)["removed_dead"] = checks.removedDead;
  (*document)["removed_stale"] = checks.removedStale;
  (*document)["probe_seconds"] = checks.probeSeconds;
  (*document)["added"] = checks.added;
  (*document)["removed"] = checks.removed;
  (*document)["returned"] = checks.returned;
  (*document)["not_checked_in_time"] = checks.notCheckedInTime;
  (*document)["first_run"] = checks.firstRun;
}

// Seconds as the report's lines show them: "9.31".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

std::string ClassesText(const CheckReport& checks) {
  std::string text;
  for (const auto& [name, count] : checks.classes) text += " " + name + " " + std::to_string(count);
  return text;
}

std::string ChecksText(const CheckReport& checks) {
  std::string text = "checks:" + ClassesText(checks);
  text += "; left out dead " + std::to_string(checks.removedDead) + ", stale " +
          std::to_string(checks.removedStale) + "; added " + std::to_string(checks.added) +
          ", removed " + std::to_string(checks.removed) + ", returned " +
          std::to_string(checks.returned) + "; " + Seconds(checks.probeSeconds) + " s\n";
  if (!checks.firstRun.empty()) text += "checks count as a first run: " + checks.firstRun + "\n";
  if (checks.notCheckedInTime > 0) {
    text += std::to_string(checks.notCheckedInTime) +
            " streams not checked within probe_budget_seconds, kept as unchecked\n";
  }
  return text;
}

void AddGlance(const GlanceReport& glance, Json* document) {
  (*document)["glance"] = {{"history", glance.history},
                           {"status_page", glance.statusPage},
                           {"textfile", glance.textfile}};
}

std::string GlanceText(const GlanceReport& glance) {
  std::string text;
  if (!glance.history.empty()) text += "run history: " + glance.history + "\n";
  if (!glance.statusPage.empty()) text += "status page not written: " + glance.statusPage + "\n";
  if (!glance.textfile.empty()) text += "textfile not written: " + glance.textfile + "\n";
  return text;
}

void AddChannels(const ChannelReport& channels, Json* document) {
  (*document)["channels"] = channels.channels;
  (*document)["variants_merged"] = channels.variantsMerged;
  (*document)["variants_kept"] = channels.variantsKept;
}

std::string ChannelsText(const ChannelReport& channels) {
  return "channels " + std::to_string(channels.channels) + ": variants kept " +
         std::to_string(channels.variantsKept) + ", merged " +
         std::to_string(channels.variantsMerged) + "\n";
}

}  // namespace

void KeepName(std::string name, std::vector<std::string>* names) {
  if (names->size() < kNamesKept) names->push_back(std::move(name));
}

std::size_t RunReport::EntriesRead() const { return Sum(*this).streams; }

std::size_t RunReport::FailedSources() const {
  return static_cast<std::size_t>(std::count_if(
      sources.begin(), sources.end(), [](const SourceReport& s) { return !s.error.empty(); }));
}

std::string ReportJson(const RunReport& report) {
  Json sources = Json::array();
  for (const auto& source : report.sources) {
    Json entry = {{"source", source.source}, {"fetched", source.error.empty()}};
    if (!source.error.empty()) entry["error"] = source.error;
    entry["bytes"] = source.bytes;
    entry["encoding"] = source.windows1251 ? "windows-1251" : "utf-8";
    entry["lines"] = source.lines;
    entry["entries"] = source.streams;
    entry["duplicates"] = source.duplicates;
    entry["dropped"] = DroppedJson(source.dropped);
    sources.push_back(std::move(entry));
  }
  const auto totals = Sum(report);
  Json document = {
      {"ok", report.error.empty()},
      {"error", report.error},
      {"sources", std::move(sources)},
      {"sources_failed", report.FailedSources()},
      {"entries_read", totals.streams},
      {"dropped", DroppedJson(totals.dropped)},
      {"duplicates_removed", totals.duplicates},
      {"streams_written", report.streamsWritten},
      {"bytes",
       {{kPlaylistFile, report.bytes.playlist},
        {kArchiveFile, report.bytes.archive},
        {kArchiverFile, report.bytes.archiver}}},
      {"seconds", report.seconds},
      {"generation", report.generation},
  };
  if (report.checks) AddChecks(*report.checks, &document);
  AddGlance(report.glance, &document);
  AddChannels(report.channels, &document);
  // Texts from sources may be anything; the writer refuses only invalid
  // UTF-8, which the parts above never hold.
  return jsontext::WriteJsonText(document).value_or("{}") + "\n";
}

std::string ReportText(const RunReport& report) {
  std::string text;
  for (const auto& source : report.sources) {
    if (!source.error.empty()) {
      text += "failed  " + source.source + ": " + source.error + "\n";
      continue;
    }
    text += "fetched " + source.source + ": " + std::to_string(source.bytes) + " bytes" +
            (source.windows1251 ? " (windows-1251)" : "") + ", " + std::to_string(source.streams) +
            " entries, " + std::to_string(source.duplicates) +
            " duplicates, dropped lines: " + DroppedText(source.dropped) + "\n";
  }
  const auto totals = Sum(report);
  const auto seconds = Seconds(report.seconds);
  text += "sources: " + std::to_string(report.sources.size()) + ", failed " +
          std::to_string(report.FailedSources()) + "; entries read " +
          std::to_string(totals.streams) + ", duplicates removed " +
          std::to_string(totals.duplicates) + ", dropped lines: " + DroppedText(totals.dropped) +
          "\n";
  if (report.checks) text += ChecksText(*report.checks);
  if (!report.error.empty()) {
    return text + "FAILED: " + report.error + " (" + seconds + " s)\n" + GlanceText(report.glance);
  }
  text += "streams written " + std::to_string(report.streamsWritten) +
          "; bytes: " + std::string(kPlaylistFile) + " " + std::to_string(report.bytes.playlist) +
          ", " + std::string(kArchiveFile) + " " + std::to_string(report.bytes.archive) + ", " +
          std::string(kArchiverFile) + " " + std::to_string(report.bytes.archiver) + "; " +
          seconds + " s\n";
  text += ChannelsText(report.channels);
  if (!report.generation.empty()) text += "published generation " + report.generation + "\n";
  if (!report.publishWarning.empty()) text += "warning: " + report.publishWarning + "\n";
  return text + GlanceText(report.glance);
}

std::string SummaryLine(const RunReport& report) {
  std::string outcome = "ok";
  if (!report.error.empty()) {
    auto why = report.error;
    std::replace(why.begin(), why.end(), '\n', ' ');
    outcome = "FAILED (" + why + ")";
  }
  std::string text = "summary: " + outcome + " in " + Seconds(report.seconds) + " s; " +
                     std::to_string(report.sources.size()) + " sources, " +
                     std::to_string(report.FailedSources()) + " failed; " +
                     std::to_string(report.EntriesRead()) + " entries in, " +
                     std::to_string(report.streamsWritten) + " streams out";
  if (report.checks) text += "; checks:" + ClassesText(*report.checks);
  if (!report.generation.empty()) text += "; published generation " + report.generation;
  return text + "\n";
}

}  // namespace morvesk::aggregator
