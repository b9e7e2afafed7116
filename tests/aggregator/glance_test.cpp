// What a run leaves to be seen at a glance, part by part: the run history,
// the textfile's figures, the status page's text and the durable file they
// are written with.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "publisher/aggregator/durable_file.h"
#include "publisher/aggregator/glance/class_chart.h"
#include "publisher/aggregator/glance/run_history.h"
#include "publisher/aggregator/glance/status_page.h"
#include "publisher/aggregator/glance/textfile.h"
#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {
namespace fs = std::filesystem;

// A run that started at start; sources as {shown name, error}.
RunReport Report(double start, const std::vector<std::pair<std::string, std::string>>& sources,
                 const std::string& error = "") {
  RunReport report;
  report.startedAt = start;
  report.seconds = 2.5;
  report.endedAt = start + 2.5;
  report.error = error;
  for (const auto& [name, why] : sources) {
    SourceReport source;
    source.source = name;
    source.error = why;
    source.streams = why.empty() ? 10 : 3;
    report.sources.push_back(source);
  }
  report.streamsWritten = error.empty() ? 12 : 0;
  return report;
}

CheckReport Checks(std::size_t alive, std::size_t dead, std::size_t unchecked) {
  CheckReport checks;
  checks.classes = {{"alive", alive}, {"blocked", 0},   {"certificate", 0},
                    {"dead", dead},   {"transient", 0}, {"unchecked", unchecked}};
  checks.removed = 2;
  checks.returned = 1;
  checks.probeSeconds = 1.25;
  return checks;
}

TEST(RunHistoryTest, CarriesTheLastSuccessAndEachSourcesFailuresInARow) {
  const struct {
    const char* what;
    RunReport report;
    std::optional<double> lastSuccess;
    std::map<std::string, std::size_t> failedRuns;
  } steps[] = {
      {"a failed first run: no success yet",
       Report(100, {{"a", ""}, {"b", "404"}}, "x"),
       {},
       {{"a", 0}, {"b", 1}}},
      {"a run that succeeds", Report(200, {{"a", ""}, {"b", "404"}}), 202.5, {{"a", 0}, {"b", 2}}},
      {"a failed run keeps the success",
       Report(300, {{"a", "503"}, {"b", "404"}}, "x"),
       202.5,
       {{"a", 1}, {"b", 3}}},
      {"a run that read no source says nothing of them",
       Report(400, {}, "no archiver"),
       202.5,
       {{"a", 1}, {"b", 3}}},
      {"a source read again is at 0; one no longer given is gone",
       Report(500, {{"a", ""}, {"c", "timeout"}}),
       502.5,
       {{"a", 0}, {"c", 1}}},
  };
  RunHistory history;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    AddRun(RecordOf(step.report), &history);
    EXPECT_EQ(history.lastSuccessAt, step.lastSuccess);
    EXPECT_EQ(history.failedRuns, step.failedRuns);
    EXPECT_EQ(history.runs.back().startedAt, step.report.startedAt);
  }
  for (int i = 0; i < 40; ++i) AddRun(RecordOf(Report(1000 + i, {{"a", ""}})), &history);
  ASSERT_EQ(history.runs.size(), kKeptRuns);
  EXPECT_EQ(history.runs.front().startedAt, 1010);
  EXPECT_EQ(history.runs.back().startedAt, 1039);
}

TEST(RunHistoryTest, SourcesShownAlikeAreOneAndReadOnlyWhenEachOfThemWas) {
  const auto run = RecordOf(Report(1, {{"https://x/?k=***", ""},
                                       {"b", ""},
                                       {"https://x/?k=***", "404"},
                                       {"https://x/?k=***", "500"}}));
  ASSERT_EQ(run.sources.size(), 2u);
  EXPECT_EQ(run.sources[0].source, "https://x/?k=***");
  EXPECT_FALSE(run.sources[0].ok);
  EXPECT_EQ(run.sources[0].error, "404");
  EXPECT_TRUE(run.sources[1].ok);
  EXPECT_EQ(run.entriesIn, 10 + 10 + 3 + 3u);
}

TEST(RunHistoryTest, TheAliveRatioLeavesUncheckedOutAndLooksBackToTheLastRunWithChecks) {
  EXPECT_EQ(AliveRatio(*RecordOf([] {
                          auto r = Report(1, {});
                          r.checks = Checks(3, 1, 10);
                          return r;
                        }())
                            .checks),
            0.75);
  EXPECT_EQ(AliveRatio(CheckCounts{{{"alive", 0}, {"unchecked", 4}}}), std::nullopt);
  RunHistory history;
  EXPECT_EQ(PreviousChecked(history), nullptr);
  auto checked = Report(1, {});
  checked.checks = Checks(1, 1, 0);
  AddRun(RecordOf(checked), &history);
  EXPECT_EQ(PreviousChecked(history), nullptr);  // only the newest has checks
  AddRun(RecordOf(Report(2, {})), &history);
  auto again = Report(3, {});
  again.checks = Checks(9, 1, 0);
  AddRun(RecordOf(again), &history);
  ASSERT_NE(PreviousChecked(history), nullptr);
  EXPECT_EQ(PreviousChecked(history)->startedAt, 1);
}

TEST(RunHistoryTest, ASavedHistoryReadsBackAsItWas) {
  test::TempDir dir;
  RunHistory history;
  auto first = Report(1797000000.25, {{"https://a.example/tv.m3u?key=***", "HTTP status 404"}},
                      "1 of 1 sources failed");
  AddRun(RecordOf(first), &history);
  auto second = Report(1797043200.5, {{"Радио \"Ёлка\".m3u", ""}});
  second.checks = Checks(7, 2, 1);
  second.generation = "g-2";
  AddRun(RecordOf(second), &history);
  std::string error;
  ASSERT_TRUE(SaveRunHistory(dir.Path(), history, &error)) << error;
  struct stat info {};
  ASSERT_EQ(stat((dir / kHistoryFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640);

  const auto loaded = LoadRunHistory(dir.Path());
  EXPECT_EQ(loaded.note, "");
  EXPECT_EQ(loaded.history.lastSuccessAt, history.lastSuccessAt);
  EXPECT_EQ(loaded.history.failedRuns, history.failedRuns);
  ASSERT_EQ(loaded.history.runs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto &got = loaded.history.runs[i], &want = history.runs[i];
    EXPECT_EQ(got.startedAt, want.startedAt);
    EXPECT_EQ(got.endedAt, want.endedAt);
    EXPECT_EQ(got.seconds, want.seconds);
    EXPECT_EQ(got.ok, want.ok);
    EXPECT_EQ(got.error, want.error);
    ASSERT_EQ(got.sources.size(), want.sources.size());
    EXPECT_EQ(got.sources[0].source, want.sources[0].source);
    EXPECT_EQ(got.sources[0].ok, want.sources[0].ok);
    EXPECT_EQ(got.sources[0].error, want.sources[0].error);
    EXPECT_EQ(got.entriesIn, want.entriesIn);
    EXPECT_EQ(got.streamsOut, want.streamsOut);
    EXPECT_EQ(got.generation, want.generation);
    ASSERT_EQ(got.checks.has_value(), want.checks.has_value());
    if (!got.checks) continue;
    EXPECT_EQ(got.checks->classes, want.checks->classes);
    EXPECT_EQ(got.checks->removed, want.checks->removed);
    EXPECT_EQ(got.checks->returned, want.checks->returned);
    EXPECT_EQ(got.checks->probeSeconds, want.checks->probeSeconds);
  }
}

TEST(RunHistoryTest, AMissingOrDamagedHistoryStartsANewOneAndSaysWhy) {
  test::TempDir dir;
  RunHistory history;
  AddRun(RecordOf(Report(1, {{"a", ""}})), &history);
  std::string error;
  ASSERT_TRUE(SaveRunHistory(dir.Path(), history, &error)) << error;
  const auto good = test::Contents(dir / kHistoryFile);
  const auto replace = [&](const std::string& from, const std::string& to) {
    auto text = good;
    EXPECT_NE(text.find(from), std::string::npos) << from;
    return text.replace(text.find(from), from.size(), to);
  };
  const struct {
    const char* what;
    std::optional<std::string> file;  // nullopt: none
    const char* note;
  } cases[] = {
      {"none yet", std::nullopt, "no run history in "},
      {"not JSON", "{\"format\": ", " is damaged: a new one is started"},
      {"cut short", good.substr(0, good.size() / 2), " is damaged"},
      {"another format", replace("history 1", "history 9"), " is damaged"},
      {"a run without its outcome", replace("\"ok\": true, ", ""), " is damaged"},
      {"a count below zero", replace("\"entries_in\": 10", "\"entries_in\": -10"), " is damaged"},
      {"a source that is no object", replace("[{\"source\"", "[7, {\"source\""), " is damaged"},
      {"too large", std::string(16 << 20, ' ') + good, " is too large: a new one is started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / kHistoryFile);
    if (c.file) test::WriteBytes(dir / kHistoryFile, *c.file);
    const auto loaded = LoadRunHistory(dir.Path());
    EXPECT_NE(loaded.note.find(c.note), std::string::npos) << loaded.note;
    EXPECT_TRUE(loaded.history.runs.empty());
    EXPECT_FALSE(loaded.history.lastSuccessAt);
    EXPECT_TRUE(loaded.history.failedRuns.empty());
  }
}

// The samples of a text-format file: "name{labels}" -> value; every family
// announced by HELP and TYPE gauge lines before its samples.
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::string announced;
  std::size_t at = 0;
  for (auto end = text.find('\n'); end != std::string::npos;
       at = end + 1, end = text.find('\n', at)) {
    const auto line = text.substr(at, end - at);
    if (line.starts_with("# HELP ")) continue;
    if (line.starts_with("# TYPE ")) {
      EXPECT_TRUE(line.ends_with(" gauge")) << line;
      announced = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    const auto blank = line.rfind(' ');
    const auto key = line.substr(0, blank);
    EXPECT_EQ(key.substr(0, key.find('{')), announced) << line;
    EXPECT_TRUE(samples.emplace(key, std::stod(line.substr(blank + 1))).second) << line;
  }
  EXPECT_EQ(at, text.size()) << "the text ends in a line end";
  return samples;
}

TEST(TextfileTest, TheNewestRunsFiguresWithWhatTheHistoryCarries) {
  RunHistory history;
  auto previous = Report(1000, {{"ok.m3u", ""}, {"say \"hi\"\\n", "404"}});
  previous.checks = Checks(4, 4, 5);  // alive 4 of 8 judged
  AddRun(RecordOf(previous), &history);
  auto last = Report(2000, {{"ok.m3u", ""}, {"say \"hi\"\\n", "404"}, {"ok.m3u", ""}});
  last.checks = Checks(3, 1, 0);
  last.generation = "20261215-1";
  AddRun(RecordOf(last), &history);
  std::string text, error;
  ASSERT_TRUE(TextfileText(history, &text, &error)) << error;
  const std::map<std::string, double> expected = {
      {"morvesk_aggregate_run_start_timestamp_seconds", 2000},
      {"morvesk_aggregate_run_end_timestamp_seconds", 2002.5},
      {"morvesk_aggregate_run_duration_seconds", 2.5},
      {"morvesk_aggregate_run_success", 1},
      {"morvesk_aggregate_last_success_timestamp_seconds", 2002.5},
      {"morvesk_aggregate_published_generation_info{generation=\"20261215-1\"}", 1},
      {"morvesk_aggregate_source_ok{source=\"ok.m3u\"}", 1},
      {"morvesk_aggregate_source_ok{source=\"say \\\"hi\\\"\\\\n\"}", 0},
      {"morvesk_aggregate_source_failed_runs{source=\"ok.m3u\"}", 0},
      {"morvesk_aggregate_source_failed_runs{source=\"say \\\"hi\\\"\\\\n\"}", 2},
      {"morvesk_aggregate_sources{outcome=\"ok\"}", 1},
      {"morvesk_aggregate_sources{outcome=\"failed\"}", 1},
      {"morvesk_aggregate_entries{stage=\"in\"}", 23},
      {"morvesk_aggregate_entries{stage=\"out\"}", 12},
      {"morvesk_aggregate_streams{class=\"alive\"}", 3},
      {"morvesk_aggregate_streams{class=\"dead\"}", 1},
      {"morvesk_aggregate_streams{class=\"blocked\"}", 0},
      {"morvesk_aggregate_streams{class=\"transient\"}", 0},
      {"morvesk_aggregate_streams{class=\"certificate\"}", 0},
      {"morvesk_aggregate_streams{class=\"unchecked\"}", 0},
      {"morvesk_aggregate_streams_removed", 2},
      {"morvesk_aggregate_streams_returned", 1},
      {"morvesk_aggregate_probe_seconds", 1.25},
      {"morvesk_aggregate_alive_ratio", 0.75},
      {"morvesk_aggregate_alive_ratio_previous", 0.5},
  };
  EXPECT_EQ(Samples(text), expected) << text;
}

TEST(TextfileTest, WhatARunDidNotHaveIsLeftOut) {
  // A failed run without checks, and no run that succeeded yet.
  RunHistory history;
  AddRun(RecordOf(Report(10, {{"a", "cannot open the file"}}, "1 of 1 sources failed")), &history);
  std::string text, error;
  ASSERT_TRUE(TextfileText(history, &text, &error)) << error;
  const auto samples = Samples(text);
  EXPECT_EQ(samples.at("morvesk_aggregate_run_success"), 0);
  EXPECT_EQ(samples.at("morvesk_aggregate_source_failed_runs{source=\"a\"}"), 1);
  for (const char* absent : {"last_success_timestamp_seconds", "published_generation_info",
                             "streams", "alive_ratio", "probe_seconds", "streams_removed"}) {
    EXPECT_EQ(text.find(std::string("morvesk_aggregate_") + absent + " "), std::string::npos);
    EXPECT_EQ(text.find(std::string("morvesk_aggregate_") + absent + "{"), std::string::npos);
  }
}

TEST(StatusPageTest, WhatSourcesAndStreamsBringIsShownAsTextNeverAsMarkup) {
  RunHistory history;
  auto report = Report(1, {{"<script>alert(1)</script>", "<img src=x onerror=alert(2)>"}});
  report.checks = Checks(1, 0, 0);
  report.checks->returned = 1;
  report.checks->returnedNames = {"Tom & \"Jerry\" <b>"};
  AddRun(RecordOf(report), &history);
  const auto page = StatusPageHtml(history, report);
  for (const char* markup : {"<script", "<img", "<b>"}) {
    EXPECT_EQ(page.find(markup), std::string::npos) << markup;
  }
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("<li>Tom &amp; &quot;Jerry&quot; &lt;b&gt;</li>"), std::string::npos);
  // Nothing on the page reaches out.
  for (const char* fetch :
       {"http://", "https://", " src=\"", " href=\"", "url(", "@import", "<link"}) {
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  }
}

TEST(StatusPageTest, ListsTheFirstNamesAndCountsTheRest) {
  CheckReport checks = Checks(1, 0, 0);
  checks.removed = kNamesKept + 500;
  for (std::size_t i = 0; i < checks.removed; ++i) {
    KeepName("n" + std::to_string(i), &checks.removedNames);
  }
  EXPECT_EQ(checks.removedNames.size(), kNamesKept);
  auto report = Report(1, {});
  report.checks = checks;
  RunHistory history;
  AddRun(RecordOf(report), &history);
  const auto page = StatusPageHtml(history, report);
  EXPECT_NE(page.find("<h3>Removed: 1500</h3>"), std::string::npos);
  EXPECT_NE(page.find("<li>n999</li>"), std::string::npos);
  EXPECT_EQ(page.find("<li>n1000</li>"), std::string::npos);
  EXPECT_NE(page.find("<p>and 500 more</p>"), std::string::npos);
}

TEST(ClassChartTest, ABarStandsAsHighAsItsRunsStreamsWhateverItsParts) {
  // 80 streams fill the plot; six classes of one stream each are 2.5
  // pixels apiece, which rounded one by one would stand 18 pixels high.
  auto full = Report(1, {});
  full.checks = Checks(80, 0, 0);
  auto parts = Report(2, {});
  parts.checks = CheckReport();
  for (const char* name : {"alive", "dead", "blocked", "transient", "certificate", "unchecked"}) {
    parts.checks->classes[name] = 1;
  }
  const auto svg = ClassChartSvg({RecordOf(full), RecordOf(parts)});
  std::map<int, std::vector<std::pair<int, int>>> bars;  // x -> (y, height), top first
  const std::regex rect("<rect x=\"([0-9]+)\" y=\"([0-9]+)\" width=\"[0-9]+\" height=\"([0-9]+)\"");
  for (std::sregex_iterator it(svg.begin(), svg.end(), rect), end; it != end; ++it) {
    bars[std::stoi((*it)[1])].emplace_back(std::stoi((*it)[2]), std::stoi((*it)[3]));
  }
  ASSERT_EQ(bars.size(), 2u) << svg;
  const auto& whole = bars.begin()->second;
  ASSERT_EQ(whole.size(), 1u);
  const int bottom = whole[0].first + whole[0].second;
  EXPECT_EQ(whole[0].second, 200);
  auto stacked = bars.rbegin()->second;
  ASSERT_EQ(stacked.size(), 6u);
  std::sort(stacked.begin(), stacked.end());
  EXPECT_EQ(stacked.front().first, bottom - 15);  // 6 of 80 streams: 15 of 200 pixels
  for (std::size_t i = 0; i + 1 < stacked.size(); ++i) {
    EXPECT_EQ(stacked[i].first + stacked[i].second, stacked[i + 1].first) << i;
  }
  EXPECT_EQ(stacked.back().first + stacked.back().second, bottom);
}

// A group this process may give a file to, other than its own: any, for
// root; else one of its supplementary groups; nullopt when it has none.
std::optional<gid_t> AnotherGroup() {
  std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
  groups.resize(
      static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  if (geteuid() == 0) groups = {0, 1};
  for (const gid_t group : groups) {
    if (group != getegid() && getgrgid(group) != nullptr) return group;
  }
  return std::nullopt;
}

// nginx's workers read the page as its group, and nobody else can: the
// group is set before the page is in place.
TEST(StatusPageTest, IsGivenTheGroupNamedOrNotWrittenAtAll) {
  const auto other = AnotherGroup();
  if (!other) GTEST_SKIP() << "this process can give a file to no other group";
  const std::string name = getgrgid(*other)->gr_name;
  test::TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteStatusPage(dir.Path(), "<p>page</p>\n", name, &error)) << error;
  struct stat info {};
  ASSERT_EQ(stat((dir / kStatusPage).c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, *other);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_TRUE(WriteStatusPage(dir.Path(), "<p>own</p>\n", "", &error)) << error;
  ASSERT_EQ(stat((dir / kStatusPage).c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, getegid());
  EXPECT_FALSE(WriteStatusPage(dir.Path(), "<p>new</p>\n", "no-such-group-here", &error));
  EXPECT_EQ(error, "cannot write " + (dir / kStatusPage).string() +
                       ": there is no group no-such-group-here");
  EXPECT_EQ(test::Contents(dir / kStatusPage), "<p>own</p>\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(DurableFileTest, AFileIsReplacedWholeWithItsModeOrLeftAsItWas) {
  test::TempDir dir;
  const auto file = dir / "figures.prom";
  std::string error;
  ASSERT_TRUE(WriteFileDurably(file, "old\n", 0600, &error)) << error;
  ASSERT_TRUE(WriteFileDurably(file, "new\n", 0644, &error)) << error;
  EXPECT_EQ(test::Contents(file), "new\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
  EXPECT_FALSE(WriteFileDurably(dir / "missing" / "x.prom", "x", 0644, &error));
  EXPECT_NE(error.find("cannot write " + (dir / "missing" / "x.prom").string() +
                       ": No such file or directory"),
            std::string::npos)
      << error;
  // A folder where the file should be: the temporary file goes again.
  fs::create_directory(dir / "taken.prom");
  EXPECT_FALSE(WriteFileDurably(dir / "taken.prom", "x", 0644, &error));
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"figures.prom", "taken.prom"}));
}

}  // namespace
}  // namespace morvesk::aggregator
