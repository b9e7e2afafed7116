#include "publisher/aggregator/glance/status_page.h"

#include <algorithm>

#include "publisher/aggregator/checks/stream_class.h"
#include "publisher/aggregator/durable_file.h"
#include "publisher/aggregator/glance/class_chart.h"
#include "publisher/aggregator/glance/page_text.h"
#include "publisher/command_line/system_group.h"

namespace morvesk::aggregator {
namespace {

constexpr char kStyle[] = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; background: #fff; }
h1 { font-size: 1.4em; margin: 0 0 .4em; }
h2 { font-size: 1.15em; margin: 1.6em 0 .5em; border-bottom: 1px solid #ddd; }
h3 { font-size: 1em; margin: 1em 0 .3em; }
table { border-collapse: collapse; }
th, td { padding: .2em .6em; border: 1px solid #ddd; text-align: left; vertical-align: top; }
th { background: #f4f4f4; font-weight: 600; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.source { max-width: 40em; word-break: break-all; }
tr.failed td { background: #fdecea; }
td.strip { white-space: nowrap; }
.strip span { display: inline-block; width: 1.3em; margin-right: 1px; text-align: center; }
.strip .ok { background: #c8e6c9; color: #1b5e20; }
.strip .failed { background: #ef9a9a; color: #b71c1c; font-weight: 600; }
.strip .absent { background: #eee; color: #999; }
#last { font-size: 1.1em; padding: .5em .8em; border-left: 6px solid; }
#last.ok { border-color: #2e7d32; background: #e8f5e9; }
#last.failed { border-color: #c62828; background: #fdecea; }
.chart .grid { stroke: #e0e0e0; }
.chart .tick { font-size: 11px; text-anchor: end; fill: #555; }
.chart .when { font-size: 10px; text-anchor: middle; fill: #555; }
.legend span { display: inline-block; margin-right: 1em; }
.legend i { display: inline-block; width: .9em; height: .9em; margin-right: .3em; vertical-align: -.1em; }
ul.names { columns: 18em; margin: 0; padding-left: 1.2em; }
)";

std::string Cell(const std::string& text, const char* type = "") {
  return std::string("<td") + (*type ? std::string(" class=\"") + type + "\"" : "") + ">" + text +
         "</td>";
}

std::string HeaderRow(const std::vector<std::string>& names) {
  std::string row = "<tr>";
  for (const auto& name : names) row += "<th>" + name + "</th>";
  return row + "</tr>";
}

std::string Outcome(const RunRecord& run) {
  return run.ok ? "ok" : "FAILED: " + Escaped(run.error);
}

std::size_t SourcesRead(const RunRecord& run) {
  return static_cast<std::size_t>(
      std::count_if(run.sources.begin(), run.sources.end(), [](auto& s) { return s.ok; }));
}

std::string Headline(const RunRecord& run) {
  std::string text = std::string("<p id=\"last\" class=\"") + (run.ok ? "ok" : "failed") +
                     "\">Last run " + Outcome(run) + ". Started " + LocalTime(run.startedAt) +
                     ", took " + Duration(run.seconds) + "; " + Count(SourcesRead(run)) + " of " +
                     Count(run.sources.size()) + " sources read; " + Count(run.entriesIn) +
                     " entries in, " + Count(run.streamsOut) + " streams out";
  if (!run.generation.empty()) text += "; published generation " + Escaped(run.generation);
  return text + ".</p>\n";
}

std::string RunsTable(const RunHistory& history) {
  std::string html =
      "<table id=\"runs\">" + HeaderRow({"Started", "Duration", "Outcome", "Sources read",
                                         "Entries in", "Streams out", "Generation"});
  for (auto run = history.runs.rbegin(); run != history.runs.rend(); ++run) {
    html += std::string("<tr class=\"") + (run->ok ? "ok" : "failed") + "\">" +
            Cell(LocalTime(run->startedAt)) + Cell(Duration(run->seconds), "n") +
            Cell(Outcome(*run)) +
            Cell(Count(SourcesRead(*run)) + "/" + Count(run->sources.size()), "n") +
            Cell(Count(run->entriesIn), "n") + Cell(Count(run->streamsOut), "n") +
            Cell(Escaped(run->generation)) + "</tr>\n";
  }
  return html + "</table>\n";
}

// The newest run's sources in its order, then those only earlier runs had,
// the most recently seen first.
std::vector<std::string> ListedSources(const RunHistory& history) {
  std::vector<std::string> listed;
  for (auto run = history.runs.rbegin(); run != history.runs.rend(); ++run) {
    for (const auto& source : run->sources) {
      if (std::find(listed.begin(), listed.end(), source.source) == listed.end()) {
        listed.push_back(source.source);
      }
    }
  }
  return listed;
}

// The source's state in one run, as one mark of a strip.
std::string SourceMark(const RunRecord& run, const std::string& source) {
  const auto found = std::find_if(run.sources.begin(), run.sources.end(),
                                  [&](const SourceState& s) { return s.source == source; });
  const auto when = LocalTime(run.startedAt);
  if (found == run.sources.end())
    return "<span class=\"absent\" title=\"" + when + ": not a source\">·</span>";
  if (found->ok) return "<span class=\"ok\" title=\"" + when + ": read\">✓</span>";
  return "<span class=\"failed\" title=\"" + when + ": " + Escaped(found->error) + "\">✗</span>";
}

std::string SourcesTable(const RunHistory& history) {
  std::string html = "<table id=\"sources\">" + HeaderRow({"Source", "Failed runs in a row",
                                                           "Last error", "Runs, the oldest first"});
  const auto& last = history.runs.back();
  for (const auto& source : ListedSources(history)) {
    const auto failed = history.failedRuns.find(source);
    const auto now = std::find_if(last.sources.begin(), last.sources.end(),
                                  [&](const SourceState& s) { return s.source == source; });
    html += "<tr>" + Cell(Escaped(source), "source") +
            Cell(failed == history.failedRuns.end() ? "" : Count(failed->second), "n") +
            Cell(now == last.sources.end() ? "" : Escaped(now->error)) + "<td class=\"strip\">";
    for (const auto& run : history.runs) html += SourceMark(run, source);
    html += "</td></tr>\n";
  }
  return html + "</table>\n";
}

std::string Legend() {
  std::string html = "<p class=\"legend\">";
  for (const auto streamClass : kStreamClasses) {
    const std::string name = ClassName(streamClass);
    html += "<span><i style=\"background:" + std::string(ClassColour(name)) + "\"></i>" + name +
            "</span>";
  }
  return html + "</p>\n";
}

std::string ClassesTable(const RunHistory& history) {
  std::vector<std::string> header = {"Started"};
  for (const auto streamClass : kStreamClasses) header.push_back(ClassName(streamClass));
  header.insert(header.end(), {"Removed", "Returned", "Checks took"});
  std::string html = "<table id=\"classes\">" + HeaderRow(header);
  for (auto run = history.runs.rbegin(); run != history.runs.rend(); ++run) {
    if (!run->checks) continue;
    html += "<tr>" + Cell(LocalTime(run->startedAt));
    for (const auto streamClass : kStreamClasses) {
      const auto found = run->checks->classes.find(ClassName(streamClass));
      html += Cell(Count(found == run->checks->classes.end() ? 0 : found->second), "n");
    }
    html += Cell(Count(run->checks->removed), "n") + Cell(Count(run->checks->returned), "n") +
            Cell(Duration(run->checks->probeSeconds), "n") + "</tr>\n";
  }
  return html + "</table>\n";
}

std::string ClassesSection(const RunHistory& history) {
  const bool checked = std::any_of(history.runs.begin(), history.runs.end(),
                                   [](const RunRecord& run) { return run.checks.has_value(); });
  if (!checked) return "<p>None of these runs checked the streams.</p>\n";
  return ClassChartSvg(history.runs) + "\n" + Legend() + ClassesTable(history);
}

std::string Names(const char* what, std::size_t count, const std::vector<std::string>& names,
                  const char* id) {
  std::string html = std::string("<h3>") + what + ": " + Count(count) + "</h3>\n";
  if (names.empty()) return html;
  html += std::string("<ul class=\"names\" id=\"") + id + "\">";
  for (const auto& name : names) html += "<li>" + Escaped(name) + "</li>";
  html += "</ul>\n";
  if (count > names.size()) html += "<p>and " + Count(count - names.size()) + " more</p>\n";
  return html;
}

std::string ChangesSection(const RunReport& report) {
  if (!report.checks) return "<p>The last run did not check the streams.</p>\n";
  return Names("Removed", report.checks->removed, report.checks->removedNames, "removed") +
         Names("Returned", report.checks->returned, report.checks->returnedNames, "returned");
}

}  // namespace

std::string StatusPageHtml(const RunHistory& history, const RunReport& report) {
  if (history.runs.empty()) return "";
  const auto& last = history.runs.back();
  return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n") +
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n" +
         "<title>morvesk-aggregate: " + (last.ok ? "ok" : "FAILED") + ", " +
         LocalTime(last.startedAt) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n" +
         "<h1>morvesk-aggregate</h1>\n" + Headline(last) + "<h2>Runs</h2>\n<p>" +
         Count(history.runs.size()) + " of at most " + Count(kKeptRuns) +
         " kept, the newest first.</p>\n" + RunsTable(history) + "<h2>Sources</h2>\n" +
         SourcesTable(history) + "<h2>Streams by class</h2>\n" + ClassesSection(history) +
         "<h2>Removed and returned in the last run</h2>\n" + ChangesSection(report) +
         "</body>\n</html>\n";
}

bool WriteStatusPage(const std::filesystem::path& dir, const std::string& html,
                     const std::string& group, std::string* error) {
  gid_t id = 0;
  if (!command_line::SystemGroupId(group, &id, error)) {
    *error = "cannot write " + (dir / kStatusPage).string() + ": " + *error;
    return false;
  }
  return WriteFileDurably(dir / kStatusPage, html, kPrivateFileMode, id, error);
}

}  // namespace morvesk::aggregator
