// The real morvesk-aggregate leaving its runs to be seen at a glance: the
// textfile for node_exporter (checked by promtool), the run history, and
// status.html loaded in headless Chromium; its progress at a terminal. Runs
// inside a network namespace with only loopback (see CMakeLists.txt), with
// the stream checks against a local fleet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "publisher/publish/generations.h"
#include "tests/support/fleet_server.h"
#include "tests/support/png_pixels.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::Contents;

// The namespace is the test's own, so the probe tests' port cannot be taken.
constexpr int kPort = MORVESK_TEST_PORT + MORVESK_OFFSET_PROBE;
constexpr char kChromium[] = MORVESK_SOURCE_DIR "/scripts/headless-chromium.sh";

test::FleetOptions Fleet() {
  test::FleetOptions options;
  options.port = kPort;
  options.slowMilliseconds = 400;
  return options;
}

// The samples of the textfile: "name{labels}" -> value.
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::size_t at = 0;
  for (auto end = text.find('\n'); end != std::string::npos;
       at = end + 1, end = text.find('\n', at)) {
    const auto line = text.substr(at, end - at);
    if (line.empty() || line[0] == '#') continue;
    const auto blank = line.rfind(' ');
    samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return samples;
}

// The text a person reads in an HTML document: every tag a blank, blanks
// folded, the few entities the page writes read back.
std::string TextOf(const std::string& html) {
  std::string text = std::regex_replace(html, std::regex("<[^>]*>"), " ");
  text = std::regex_replace(text, std::regex("\\s+"), " ");
  for (const auto& [entity, plain] : std::map<std::string, std::string>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    text = std::regex_replace(text, std::regex(entity), plain);
  }
  return text;
}

std::string Fixed(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string LocalTime(double seconds) {
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm local{};
  localtime_r(&whole, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class GlanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fleet_.StartError(), "");
    fs::create_directories(dir_ / "textfile");
    test::WriteBytes(dir_ / "archiver.exe", "MZ");
  }

  // The configuration: the playlist of the fleet's streams and a source that
  // is never there, checked or not, with the given extra members.
  std::vector<std::string> Args(const std::string& playlist, const Json& extra = {}) {
    test::WriteBytes(dir_ / "streams.m3u", "#EXTM3U\n" + playlist);
    Json config = {{"sources", {"streams.m3u", "gone.m3u"}},
                   {"archiver", "archiver.exe"},
                   {"allow_any_archiver", true},
                   {"allow_private_addresses", true},
                   {"max_failed_share", 0.5},
                   {"probe_timeout_seconds", 3},
                   {"probe_retries", 0},
                   {"textfile_dir", "textfile"}};
    if (extra.is_object()) config.update(extra);
    test::WriteBytes(dir_ / "aggregate.json", config.dump());
    return {"--config", (dir_ / "aggregate.json").string(), "--out", "out"};
  }

  test::ProgramResult Run(const std::vector<std::string>& args) {
    return test::RunProgram(MORVESK_AGGREGATE_BINARY, args, dir_.Path().string(), "", 120);
  }

  // How the report shows a source of the configuration's folder.
  std::string Shown(const char* file) const { return (dir_ / file).string(); }

  Json Report() { return Json::parse(Contents(dir_ / "out" / "report.json"), nullptr, false); }
  std::map<std::string, double> Figures() {
    return Samples(Contents(dir_ / "textfile" / "morvesk-aggregate.prom"));
  }

  test::TempDir dir_;
  test::FleetServer fleet_{Fleet()};
};

// A run as the page must tell of it.
struct RunSeen {
  double start;
  Json report;
};

TEST_F(GlanceTest, ThreeRunsShowInTheTextfileTheHistoryAndThePageAsABrowserDrawsIt) {
  std::string playlist;
  int host = 0;
  for (const char* kind : {"master", "404", "revive", "403", "500"}) {
    playlist += test::FleetEntry(kind, std::string(kind) + "-g",
                                 "127.3." + std::to_string(++host) + ".1", kPort);
  }
  playlist += "#EXTINF:-1,Radio\nrtmp://127.0.0.1/radio\n";
  auto args = Args(playlist, {{"check_streams", true}, {"state_dir", "state"}});
  args.insert(args.end(), {"--publish", "area"});
  std::vector<RunSeen> shown;
  std::optional<double> previousRatio;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    if (run == 3) fleet_.Revive();
    const double before = Now();
    const auto result = Run(args);
    const double after = Now();
    ASSERT_EQ(result.status, 0) << result.err;
    const auto report = Report();
    // Through a pipe: the report and the summary, no progress.
    EXPECT_EQ(result.err.find('\r'), std::string::npos);
    EXPECT_EQ(result.err.find("checking: "), std::string::npos);
    EXPECT_NE(result.err.find("failed  " + Shown("gone.m3u") + ": cannot open the file\n"),
              std::string::npos);
    const auto summary = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
    EXPECT_TRUE(summary.starts_with("summary: ok in ")) << result.err;
    EXPECT_NE(summary.find("; 2 sources, 1 failed; " + report["entries_read"].dump() +
                           " entries in, " + report["streams_written"].dump() + " streams out"),
              std::string::npos)
        << summary;
    const auto history = run == 1 ? "no run history in out: a new one is started" : "";
    EXPECT_EQ(report["glance"],
              Json({{"history", history}, {"status_page", ""}, {"textfile", ""}}));

    // The textfile holds the report's figures, and promtool takes it.
    const auto textfile = dir_ / "textfile" / "morvesk-aggregate.prom";
    const auto check =
        test::RunProgram("/usr/bin/promtool", {"check", "metrics"}, ".", Contents(textfile));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "");
    EXPECT_EQ(fs::status(textfile).permissions(), fs::perms(0644));
    auto figures = Figures();
    const double start = figures["morvesk_aggregate_run_start_timestamp_seconds"];
    const double end = figures["morvesk_aggregate_run_end_timestamp_seconds"];
    EXPECT_LE(before, start);
    EXPECT_LE(end, after);
    EXPECT_NEAR(end - start, report["seconds"].get<double>(), 0.05);
    EXPECT_EQ(figures["morvesk_aggregate_run_duration_seconds"], report["seconds"].get<double>());
    const auto number = [&](const char* name) { return report[name].get<double>(); };
    std::map<std::string, double> expected = {
        {"morvesk_aggregate_run_start_timestamp_seconds", start},
        {"morvesk_aggregate_run_end_timestamp_seconds", end},
        {"morvesk_aggregate_run_duration_seconds", number("seconds")},
        {"morvesk_aggregate_run_success", 1},
        {"morvesk_aggregate_last_success_timestamp_seconds", end},
        {"morvesk_aggregate_sources{outcome=\"ok\"}", 1},
        {"morvesk_aggregate_sources{outcome=\"failed\"}", 1},
        {"morvesk_aggregate_source_ok{source=\"" + Shown("streams.m3u") + "\"}", 1},
        {"morvesk_aggregate_source_ok{source=\"" + Shown("gone.m3u") + "\"}", 0},
        {"morvesk_aggregate_source_failed_runs{source=\"" + Shown("streams.m3u") + "\"}", 0},
        {"morvesk_aggregate_source_failed_runs{source=\"" + Shown("gone.m3u") + "\"}", run},
        {"morvesk_aggregate_entries{stage=\"in\"}", number("entries_read")},
        {"morvesk_aggregate_entries{stage=\"out\"}", number("streams_written")},
        {"morvesk_aggregate_streams_removed", number("removed")},
        {"morvesk_aggregate_streams_returned", number("returned")},
        {"morvesk_aggregate_probe_seconds", number("probe_seconds")},
        {"morvesk_aggregate_published_generation_info{generation=\"" +
             report["generation"].get<std::string>() + "\"}",
         1},
    };
    std::size_t judged = 0;
    for (const auto& [name, count] : report["checks"].items()) {
      expected["morvesk_aggregate_streams{class=\"" + name + "\"}"] = count.get<double>();
      judged += name == "unchecked" ? 0 : count.get<std::size_t>();
    }
    const double ratio = report["checks"]["alive"].get<double>() / static_cast<double>(judged);
    expected["morvesk_aggregate_alive_ratio"] = ratio;
    if (previousRatio) expected["morvesk_aggregate_alive_ratio_previous"] = *previousRatio;
    previousRatio = ratio;
    EXPECT_EQ(figures, expected);
    shown.push_back({start, report});
  }
  // The runs went as the checks have them go: two dead streams out, one back.
  EXPECT_EQ(shown[1].report["removed"], 2);
  EXPECT_EQ(shown[2].report["returned"], 1);

  const auto out = dir_ / "out";
  EXPECT_EQ(Json::parse(Contents(out / "run-history.json"))["runs"].size(), 3u);
  EXPECT_EQ(fs::status(out / "status.html").permissions(), fs::perms(0640));
  const auto generation = publish::CurrentGeneration(dir_ / "area");
  ASSERT_TRUE(generation);
  for (const char* kept : {"status.html", "run-history.json", "report.json"}) {
    EXPECT_FALSE(fs::exists(dir_ / "area" / *generation / kept)) << kept;
  }

  // The page as Chromium reads it holds the report's numbers, run by run.
  const auto page = "file://" + (out / "status.html").string();
  const auto dom = test::RunProgram(kChromium, {"--dump-dom", page}, ".", "");
  ASSERT_EQ(dom.status, 0) << dom.err;
  const auto text = TextOf(dom.out);
  const auto last = shown.back().report;
  EXPECT_NE(text.find("Last run ok. Started " + LocalTime(shown.back().start) + ", took " +
                      Fixed(last["seconds"], "%.2f") + " s; 1 of 2 sources read; " +
                      last["entries_read"].dump() + " entries in, " +
                      last["streams_written"].dump() + " streams out; published generation " +
                      last["generation"].get<std::string>() + "."),
            std::string::npos)
      << text;
  for (const auto& run : shown) {
    const auto& report = run.report;
    const auto when = LocalTime(run.start);
    EXPECT_NE(text.find(when + " " + Fixed(report["seconds"], "%.2f") + " s ok 1/2 " +
                        report["entries_read"].dump() + " " + report["streams_written"].dump() +
                        " " + report["generation"].get<std::string>()),
              std::string::npos)
        << when << "\n"
        << text;
    std::string classes = when;
    for (const char* name : {"alive", "dead", "blocked", "transient", "certificate", "unchecked"}) {
      classes += " " + report["checks"][name].dump();
    }
    classes += " " + report["removed"].dump() + " " + report["returned"].dump() + " " +
               Fixed(report["probe_seconds"], "%.2f") + " s";
    EXPECT_NE(text.find(classes), std::string::npos) << classes << "\n" << text;
  }
  EXPECT_NE(text.find(" " + Shown("gone.m3u") + " 3 cannot open the file ✗ ✗ ✗ "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" " + Shown("streams.m3u") + " 0 ✓ ✓ ✓ "), std::string::npos) << text;
  EXPECT_NE(text.find("Removed: 0 Returned: 1 revive revive-g "), std::string::npos) << text;

  // Drawn, not blank: mostly the white page, with the chart's colours in it.
  const auto screenshot = dir_ / "status.png";
  const auto shot = test::RunProgram(
      kChromium, {"--screenshot=" + screenshot.string(), "--window-size=1200,900", page}, ".", "");
  ASSERT_EQ(shot.status, 0) << shot.err;
  const auto pixels = test::ReadPng(screenshot);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 1200u);
  std::map<std::uint32_t, std::size_t> colours;
  for (const auto pixel : pixels->rgb) ++colours[pixel];
  EXPECT_GT(pixels->rgb.size() - colours[0xffffff], pixels->rgb.size() / 50);
  for (const std::uint32_t drawn : {0x2e7d32u /* alive */, 0xc62828u /* dead */}) {
    EXPECT_GT(colours[drawn], 50u) << std::hex << drawn;
  }
}

TEST_F(GlanceTest, AtATerminalTheChecksShowHowFarTheyAreThenTheSummary) {
  std::string playlist;
  for (int i = 0; i < 3; ++i) {
    playlist += test::FleetEntry("ts", "quick-" + std::to_string(i), "127.4.0.1", kPort);
  }
  // One at a time on their host, each 0.4 s late: the line is drawn between.
  for (int i = 0; i < 2; ++i) {
    playlist += test::FleetEntry("slow", "late-" + std::to_string(i), "127.4.1.1", kPort);
  }
  // Paths of the test's own folder: no quote in them.
  std::string command = "cd '" + dir_.Path().string() + "' && exec '" MORVESK_AGGREGATE_BINARY "'";
  for (const auto& arg : Args(playlist, {{"check_streams", true}, {"probe_per_host", 1}})) {
    command += " '" + arg + "'";
  }
  // script(1) gives the program a terminal and copies what it shows to us.
  const auto shown = test::RunProgram("/usr/bin/script", {"-qefc", command, "/dev/null"}, ".", "");
  ASSERT_EQ(shown.status, 0) << shown.out;
  const auto& screen = shown.out;
  EXPECT_NE(screen.find("\rfetching: 2/2 sources, 5 entries"), std::string::npos) << screen;
  EXPECT_TRUE(std::regex_search(
      screen, std::regex("\rchecking: [1-4]/5 streams, [0-9.]+ streams/s, [0-9]+ s left")))
      << screen;
  EXPECT_TRUE(std::regex_search(
      screen, std::regex("\rchecking: 5/5 streams, [0-9.]+ streams/s, done in [0-9]+ s *\r?\n")))
      << screen;
  // Then the report's lines as they are today, and the summary last.
  const auto report = screen.find("fetched " + Shown("streams.m3u") + ": ");
  EXPECT_NE(report, std::string::npos) << screen;
  EXPECT_LT(screen.rfind("checking: "), report);
  EXPECT_NE(screen.find("failed  " + Shown("gone.m3u") + ": cannot open the file"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(
      screen, std::regex("\nsummary: ok in [0-9.]+ s; 2 sources, 1 failed; 5 entries in, 5 "
                         "streams out; checks: alive 5 blocked 0 certificate 0 dead 0 "
                         "transient 0 unchecked 0\r?\n$")))
      << screen;
}

TEST_F(GlanceTest, WhatCannotBeWrittenOrReadIsSaidAndTheRunEndsAsItWould) {
  const auto playlist = test::FleetEntry("ts", "plain", "127.5.0.1", kPort);
  // No textfile folder: the run publishes all the same and says why.
  auto args = Args(playlist, {{"textfile_dir", "no-such-folder"}});
  const auto first = Run(args);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto missing = (dir_ / "no-such-folder" / "morvesk-aggregate.prom").string();
  const auto why = "cannot write " + missing + ": No such file or directory";
  EXPECT_EQ(Report()["glance"]["textfile"], why);
  EXPECT_NE(first.err.find("\ntextfile not written: " + why + "\n"), std::string::npos)
      << first.err;
  EXPECT_NE(Report()["glance"]["history"].get<std::string>().find("no run history in out"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "out" / "content.m3u"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "status.html"));

  const auto second = Run(Args(playlist));
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Report()["glance"], Json({{"history", ""}, {"status_page", ""}, {"textfile", ""}}));
  const double succeeded = Figures()["morvesk_aggregate_run_end_timestamp_seconds"];

  // A run that fails keeps the last success, and counts its sources' failures on.
  const auto failed = Run(Args(playlist, {{"max_failed_share", 0}}));
  EXPECT_EQ(failed.status, 1) << failed.err;
  auto figures = Figures();
  EXPECT_EQ(figures["morvesk_aggregate_run_success"], 0);
  EXPECT_EQ(figures["morvesk_aggregate_last_success_timestamp_seconds"], succeeded);
  const auto goneFailed =
      "morvesk_aggregate_source_failed_runs{source=\"" + Shown("gone.m3u") + "\"}";
  EXPECT_EQ(figures[goneFailed], 3);
  EXPECT_EQ(figures.count("morvesk_aggregate_published_generation_info{generation=\"\"}"), 0u);
  const auto page = TextOf(Contents(dir_ / "out" / "status.html"));
  EXPECT_NE(page.find("Last run FAILED: 1 of 2 sources failed, more than the allowed share 0."),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("3 of at most 30 kept"), std::string::npos);

  // A damaged history starts anew, and the report says so.
  test::WriteBytes(dir_ / "out" / "run-history.json", "{\"format\": \"morvesk-aggregate run");
  const auto fresh = Run(Args(playlist));
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  const std::string note = "out/run-history.json is damaged: a new one is started";
  EXPECT_EQ(Report()["glance"]["history"], note);
  EXPECT_NE(fresh.err.find("\nrun history: " + note + "\n"), std::string::npos) << fresh.err;
  EXPECT_EQ(Json::parse(Contents(dir_ / "out" / "run-history.json"))["runs"].size(), 1u);
  EXPECT_NE(TextOf(Contents(dir_ / "out" / "status.html")).find("1 of at most 30 kept"),
            std::string::npos);
  // Its sources' failures in a row start again too.
  EXPECT_EQ(Figures()[goneFailed], 1);
  EXPECT_FALSE(Figures().contains("morvesk_aggregate_streams{class=\"alive\"}"));
}

}  // namespace
}  // namespace morvesk::aggregator
