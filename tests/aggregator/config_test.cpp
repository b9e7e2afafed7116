#include "publisher/aggregator/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {

// The configuration a command line gives, or nullopt.
std::optional<Config> ParseCommandLine(const std::vector<std::string>& args, std::string* error) {
  Config config;
  std::string help;
  if (!aggregator::ParseCommandLine(args, &config, &help, error)) return std::nullopt;
  EXPECT_TRUE(help.empty()) << help;
  return config;
}

TEST(ConfigTest, CommandLineAddsToAndReplacesTheFile) {
  test::TempDir dir;
  std::ofstream(dir / "a.json") << R"({"sources": ["https://example.org/tv.m3u", "local/ru.m3u"],
    "archiver": "bin/rar.exe", "max_failed_share": 0.25, "files_per_folder": 100,
    "max_source_bytes": 1000, "wait_timeout_seconds": 2, "ca_bundle": "/etc/ca.pem",
    "mirrors": ["pub@web2.example.org:/srv/morvesk/area"], "publish_deadline_seconds": 7,
    "list_variants": "all", "allow_any_archiver": true})";
  std::string error;
  const auto config = ParseCommandLine(
      {"--config", (dir / "a.json").string(), "--out", "o", "--source", "x.m3u", "--archiver",
       "/opt/7z.exe", "--publish", "area", "--mirror", "rsync://127.0.0.1:8873/area"},
      &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->sources, (std::vector<std::string>{"https://example.org/tv.m3u",
                                                       (dir / "local/ru.m3u").string(), "x.m3u"}));
  EXPECT_EQ(config->archiver, "/opt/7z.exe");
  EXPECT_EQ(config->outDir, "o");
  EXPECT_EQ(config->publishArea, "area");
  // Mirrors are destinations, never paths of the file's folder.
  EXPECT_EQ(config->mirrors, (std::vector<std::string>{"pub@web2.example.org:/srv/morvesk/area",
                                                       "rsync://127.0.0.1:8873/area"}));
  EXPECT_EQ(config->publishDeadline, std::chrono::seconds(7));
  EXPECT_EQ(config->maxFailedShare, 0.25);
  EXPECT_EQ(config->layout.filesPerFolder, 100u);
  EXPECT_EQ(config->layout.listed, ListedVariants::kAll);
  EXPECT_TRUE(config->allowAnyArchiver);
  EXPECT_EQ(config->limits.maxBytes, 1000u);
  EXPECT_EQ(config->limits.waitSeconds, 2);
  EXPECT_EQ(config->peers.caBundle, "/etc/ca.pem");
  EXPECT_EQ(config->limits.maxRedirects, 5);
  EXPECT_FALSE(config->checkStreams);
  EXPECT_FALSE(config->peers.allowPrivate);
}

TEST(ConfigTest, StreamChecksTakeTheFileAndTheCommandLine) {
  test::TempDir dir;
  std::ofstream(dir / "a.json") << R"({"state_dir": "state", "probe_concurrency": 8,
    "probe_per_host": 2, "probe_timeout_seconds": 3, "probe_retries": 0, "probe_min_bytes": 100,
    "probe_user_agent": "Player/2", "dead_after_runs": 1, "drop_after_runs_without_alive": 3,
    "probe_budget_seconds": 60, "probe_memory_mib": 16,
    "allow_private_addresses": true, "ca_bundle": "/etc/ca.pem"})";
  std::string error;
  const auto config = ParseCommandLine(
      {"--config", (dir / "a.json").string(), "--check-streams", "--out", "o"}, &error);
  ASSERT_TRUE(config) << error;
  EXPECT_TRUE(config->checkStreams);
  EXPECT_EQ(config->stateDir, (dir / "state").string());
  EXPECT_EQ(config->probe.concurrency, 8u);
  EXPECT_EQ(config->probe.perHost, 2u);
  EXPECT_EQ(config->probe.timeoutSeconds, 3);
  EXPECT_EQ(config->probe.retries, 0);
  EXPECT_EQ(config->probe.minBytes, 100u);
  EXPECT_EQ(config->probe.userAgent, "Player/2");
  EXPECT_EQ(config->probe.budgetSeconds, 60);
  EXPECT_EQ(config->probe.bodyBytes, 16u << 20);
  EXPECT_EQ(config->rules.deadAfterRuns, 1);
  EXPECT_EQ(config->rules.dropAfterRunsWithoutAlive, 3);
  EXPECT_TRUE(config->peers.allowPrivate);
  EXPECT_EQ(config->peers.caBundle, "/etc/ca.pem");

  const auto state = ParseCommandLine({"--state", "/var/s", "--out", "o"}, &error);
  ASSERT_TRUE(state) << error;
  EXPECT_EQ(state->stateDir, "/var/s");
  EXPECT_FALSE(state->checkStreams);
  // The publisher's documented defaults.
  EXPECT_EQ(state->probe.concurrency, 256u);
  EXPECT_EQ(state->probe.perHost, 4u);
  EXPECT_EQ(state->probe.timeoutSeconds, 15);
  EXPECT_EQ(state->probe.retries, 1);
  EXPECT_EQ(state->probe.minBytes, 65536u);
  EXPECT_EQ(state->probe.budgetSeconds, 1800);
  EXPECT_EQ(state->probe.bodyBytes, 64u << 20);
  EXPECT_EQ(state->rules.deadAfterRuns, 2);
  EXPECT_EQ(state->rules.dropAfterRunsWithoutAlive, 14);
  EXPECT_EQ(state->maxSourceEntries, 200000u);
  EXPECT_EQ(state->maxEntries, 1000000u);
  EXPECT_EQ(state->maxGrowth, 4);
  EXPECT_FALSE(state->peers.allowPrivate);
}

// The sources and the checks read one trust and one address rule, whether
// the file is read alone or under a command line that replaces the bundle.
TEST(ConfigTest, SourcesAndChecksShareOnePeerRule) {
  test::TempDir dir;
  std::ofstream(dir / "a.json") << R"({"ca_bundle": "ca.pem", "allow_private_addresses": true})";
  Config config;
  std::string error;
  ASSERT_TRUE(LoadConfigFile((dir / "a.json").string(), &config, &error)) << error;
  EXPECT_EQ(config.peers.caBundle, (dir / "ca.pem").string());
  EXPECT_TRUE(config.peers.allowPrivate);

  const auto replaced = ParseCommandLine(
      {"--config", (dir / "a.json").string(), "--ca-bundle", "/etc/other.pem", "--out", "o"},
      &error);
  ASSERT_TRUE(replaced) << error;
  EXPECT_EQ(replaced->peers.caBundle, "/etc/other.pem");
  EXPECT_TRUE(replaced->peers.allowPrivate);
}

TEST(ConfigTest, OutputLimitsAndForce) {
  test::TempDir dir;
  std::ofstream(dir / "a.json") << R"({"max_source_entries": 10, "max_entries": 20,
    "max_growth": 2.5, "sources": ["ftp://u:p@h/x.m3u"]})";
  const struct {
    std::vector<std::string> args;
    bool force;
  } cases[] = {
      {{"--config", (dir / "a.json").string(), "--out", "o"}, false},
      {{"--force", "--config", (dir / "a.json").string(), "--out", "o"}, true},
      {{"--config", (dir / "a.json").string(), "--force", "--out", "o", "--force"}, true},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto config = ParseCommandLine(c.args, &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->force, c.force);
    EXPECT_EQ(config->maxSourceEntries, 10u);
    EXPECT_EQ(config->maxEntries, 20u);
    EXPECT_EQ(config->maxGrowth, 2.5);
    // An address of a scheme never fetched is still an address, not a path.
    EXPECT_EQ(config->sources, std::vector<std::string>{"ftp://u:p@h/x.m3u"});
  }
  std::string error;
  const auto defaults = ParseCommandLine({"--out", "o"}, &error);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->maxSourceEntries, 200000u);
  EXPECT_EQ(defaults->maxEntries, 1000000u);
  EXPECT_EQ(defaults->maxGrowth, 4);
  EXPECT_EQ(defaults->publishDeadline, std::chrono::seconds(300));
  EXPECT_EQ(defaults->layout.listed, ListedVariants::kBest);
  EXPECT_FALSE(defaults->allowAnyArchiver);
}

// The textfile goes to node_exporter's folder unless told; nginx's workers
// read the status page as its group, by default the aggregator's own.
TEST(ConfigTest, TheTextfileFolderAndTheStatusPageGroupComeFromTheFileOrTheCommandLine) {
  test::TempDir dir;
  std::ofstream(dir / "a.json") << R"({"textfile_dir": "metrics", "status_group": "nginx"})";
  const std::string file = (dir / "a.json").string();
  const struct {
    std::vector<std::string> args;
    std::string folder, group;
  } cases[] = {
      {{"--out", "o"}, "/var/lib/prometheus/node-exporter", ""},
      {{"--config", file, "--out", "o"}, (dir / "metrics").string(), "nginx"},
      {{"--config", file, "--out", "o", "--textfile-dir", "/run/t", "--status-group", "www-data"},
       "/run/t",
       "www-data"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto config = ParseCommandLine(c.args, &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->textfileDir, c.folder);
    EXPECT_EQ(config->statusGroup, c.group);
  }
}

TEST(ConfigTest, TheShippedExampleIsAValidConfiguration) {
  std::string error;
  const auto config = ParseCommandLine(
      {"--config", MORVESK_SOURCE_DIR "/deploy/aggregate.example.json", "--out", "o"}, &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->sources.size(), 3u);
  EXPECT_EQ(config->sources[2], MORVESK_SOURCE_DIR "/deploy/local/extra.m3u");
  EXPECT_FALSE(config->archiver.empty());
  EXPECT_TRUE(config->checkStreams);
}

// A systemd time span of one unit ("3h", "90min", "600s", "600").
long SpanSeconds(const std::string& span) {
  std::size_t digits = 0;
  const long count = std::stol(span, &digits);
  const auto unit = span.substr(digits);
  if (unit == "h") return count * 3600;
  if (unit == "min") return count * 60;
  return unit.empty() || unit == "s" ? count : -1;
}

std::string UnitSetting(const std::string& unit, const std::string& name) {
  std::ifstream in(unit);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
  }
  return "";
}

TEST(ConfigTest, TheAggregateUnitEndsARunThatOutlastsItsDeadlinesBeforeTheNextIsDue) {
  const std::string units = MORVESK_SOURCE_DIR "/deploy/systemd/";
  const auto timeout = UnitSetting(units + "morvesk-aggregate.service", "TimeoutStartSec");
  ASSERT_NE(timeout, "") << "a oneshot unit without it waits for ever";
  const Config defaults;
  const long deadlines = defaults.probe.budgetSeconds + 2 * defaults.publishDeadline.count();
  // Room for the sources too: a few of them at their whole-fetch cap.
  EXPECT_GE(SpanSeconds(timeout), deadlines + 4 * defaults.limits.totalSeconds) << timeout;
  // The timer runs at 05:00 and 17:00, each up to 15 minutes late.
  EXPECT_EQ(UnitSetting(units + "morvesk-aggregate.timer", "OnCalendar"), "*-*-* 05,17:00:00");
  EXPECT_LE(SpanSeconds(timeout), 12 * 3600 - 15 * 60) << timeout;
}

TEST(ConfigTest, RefusesWhatItDoesNotKnow) {
  test::TempDir dir;
  const std::vector<std::string> files = {
      R"({"source": ["a.m3u"]})",
      R"({"sources": "a.m3u"})",
      R"({"sources": [""]})",
      R"({"max_failed_share": 2})",
      R"({"files_per_folder": 0})",
      R"({"files_per_folder": 1.5})",
      R"({"archiver": 7})",
      R"(["a.m3u"])",
      R"({"sources": [)",
      R"({"check_streams": "yes"})",
      R"({"allow_private_addresses": 1})",
      R"({"probe_per_host": 0})",
      R"({"probe_retries": -1})",
      R"({"dead_after_runs": 0})",
      R"({"probe_user_agent": "A\r\nX-Injected: 1"})",
      R"({"probe_user_agent": ""})",
      R"({"state_dir": ""})",
      R"({"max_entries": 0})",
      R"({"max_growth": 0.5})",
      R"({"max_source_entries": "1"})",
      R"({"publish_deadline_seconds": 0})",
      R"({"probe_budget_seconds": 0})",
      R"({"probe_budget_seconds": 86401})",
      R"({"probe_memory_mib": 0})",
      R"({"textfile_dir": ""})",
      R"({"textfile_dir": ["a"]})",
      R"({"status_group": ""})",
      R"({"status_group": "www-data\n"})",
      R"({"status_group": 33})",
      R"({"list_variants": "Best"})",
      R"({"list_variants": true})",
      R"({"allow_any_archiver": "yes"})",
  };
  for (const auto& content : files) {
    std::ofstream(dir / "c.json", std::ios::trunc) << content;
    std::string error;
    EXPECT_FALSE(ParseCommandLine({"--config", (dir / "c.json").string(), "--out", "o"}, &error))
        << content;
    EXPECT_FALSE(error.empty());
  }
  const struct {
    std::vector<std::string> args;
    std::string names;  // in the reason
  } lines[] = {
      {{"--source", "a.m3u"}, "--out"},
      {{"--out", "o", "--sources", "a.m3u"}, "--sources"},
      {{"--out"}, "--out"},
      {{"--out", ""}, "--out"},
      {{"--out", "o", "--source", ""}, "--source"},
      {{"--out", "o", "--state"}, "--state"},
      {{"--out", "o", "--config", (dir / "missing.json").string()}, "missing.json"},
      {{"--out", "o", "--force", "yes"}, "yes"},
      {{"--out", "o", "--textfile-dir", ""}, "--textfile-dir"},
      {{"--out", "o", "--status-group", ""}, "--status-group"},
  };
  for (const auto& line : lines) {
    std::string error;
    EXPECT_FALSE(ParseCommandLine(line.args, &error)) << testing::PrintToString(line.args);
    EXPECT_NE(error.find(line.names), std::string::npos) << error;
  }
}

TEST(ConfigTest, AValueIsTheNextArgumentAndARepeatedOptionKeepsItsLast) {
  std::string error;
  const auto config = ParseCommandLine(
      {"--out", "o", "--source", "-a.m3u", "--out", "--p", "--source", "b", "--archiver=r"},
      &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->outDir, "--p");
  EXPECT_EQ(config->sources, (std::vector<std::string>{"-a.m3u", "b"}));
  EXPECT_EQ(config->archiver, "r");
}

TEST(ConfigTest, HelpNamesEveryOptionAndReadsNothing) {
  Config config;
  std::string help, error;
  ASSERT_TRUE(
      aggregator::ParseCommandLine({"--config", "missing.json", "--help"}, &config, &help, &error));
  EXPECT_TRUE(help.starts_with("usage: morvesk-aggregate [OPTIONS]\n")) << help;
  for (const char* option :
       {"--config", "--out", "--publish", "--force", "--mirror", "--source", "--archiver",
        "--ca-bundle", "--check-streams", "--state", "--textfile-dir", "--status-group"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace morvesk::aggregator
