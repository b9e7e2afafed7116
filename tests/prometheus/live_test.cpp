// A real Prometheus watching the deployed layout as a publisher sets it up:
// the example configuration (deploy/prometheus) with its addresses moved to
// loopback and its intervals shortened, scraping two machines' instances
// through their nginx admin listeners, the balancer's exporter and a
// node_exporter on each machine, the first reading the aggregator's
// textfile. After one aggregator run with stream checks and N runs of the
// real program's item 1, Prometheus's HTTP API must give the exact counts.
// Runs inside a network namespace with only loopback (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/deploy/layout_runs.h"
#include "tests/support/fleet_server.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/service.h"
#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int kRuns = 3;
const std::string kAdminPort = std::to_string(MORVESK_TEST_PORT + MORVESK_OFFSET_ADMIN);
const std::string kStatsPort = std::to_string(MORVESK_TEST_PORT + MORVESK_OFFSET_BALANCER_STATS);
const std::string kNodePort = std::to_string(MORVESK_TEST_PORT + MORVESK_OFFSET_NODE_EXPORTER);
const std::string kPrometheus =
    "http://127.0.0.1:" + std::to_string(MORVESK_TEST_PORT + MORVESK_OFFSET_PROMETHEUS);
constexpr int kFleetPort = MORVESK_TEST_PORT + MORVESK_OFFSET_PROBE;
const fs::path kDeploy = MORVESK_SOURCE_DIR "/deploy/prometheus";

// The example with every address of the publisher's network on loopback:
// machine m (10.0.0.1m) is 127.0.1.m, as scripts/serve.sh runs it. Each
// replacement must find its text, so that the example cannot change under
// the test unseen.
std::string LoopbackConfiguration(std::string* missing) {
  std::string text = Contents(kDeploy / "prometheus.example.yml");
  const std::pair<std::string, std::string> replacements[] = {
      {"scrape_interval: 15s", "scrape_interval: 1s"},
      {"evaluation_interval: 15s", "evaluation_interval: 1s"},
      {"- morvesk.rules.yml", "- " + (kDeploy / "morvesk.rules.yml").string()},
      {"/etc/prometheus/morvesk-ca.pem", MORVESK_TEST_CERT_DIR "/ca.pem"},
      {"server_name: playlists.example.org", "server_name: localhost"},
      {"10.0.0.11:8443", "127.0.1.1:" + kAdminPort},
      {"10.0.0.12:8443", "127.0.1.2:" + kAdminPort},
      {"127.0.0.1:8404", "127.0.0.1:" + kStatsPort},
      {"10.0.0.11:9100", "127.0.1.1:" + kNodePort},
      {"10.0.0.12:9100", "127.0.1.2:" + kNodePort},
  };
  for (const auto& [from, to] : replacements) {
    const std::size_t count = Count(text, from);
    if (count == 0) *missing += from + "; ";
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      at += to.size();
    }
  }
  if (text.find("10.0.0.") != std::string::npos) *missing += "an address left on 10.0.0.x; ";
  return text;
}

// The vector a PromQL query gives now: each series' labels (as JSON text)
// with its value.
std::map<std::string, double> Query(const std::string& promql) {
  const ProgramResult asked = RunProgram(
      "/usr/bin/curl",
      {"-sS", "-G", kPrometheus + "/api/v1/query", "--data-urlencode", "query=" + promql}, ".", "",
      30);
  const Json answer = Json::parse(asked.out, nullptr, false);
  std::map<std::string, double> series;
  if (answer.is_discarded() || answer.value("status", "") != "success") return series;
  for (const Json& sample : answer["data"]["result"]) {
    series[sample["metric"].dump()] = std::stod(sample["value"][1].get<std::string>());
  }
  return series;
}

// The one value of a query that sums to a single series; -1 without one.
double Scalar(const std::string& promql) {
  const auto series = Query(promql);
  return series.size() == 1 ? series.begin()->second : -1;
}

FleetOptions Fleet() {
  FleetOptions options;
  options.port = kFleetPort;
  return options;
}

class PrometheusLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fleet_.StartError(), "");
    for (const fs::path& folder : {area_, mirror_, textfile_, dir_ / "empty-textfile"}) {
      fs::create_directories(folder);
    }
  }

  // One checked run over streams of every class but certificate, published
  // to both machines; its report.
  Json Aggregate() {
    std::string playlist = "#EXTM3U\n";
    int host = 0;
    for (const char* kind : {"master", "media", "404", "403", "500"}) {
      playlist += FleetEntry(kind, std::string(kind) + "-live",
                             "127.3." + std::to_string(++host) + ".1", kFleetPort);
    }
    playlist += "#EXTINF:-1,Radio\nrtmp://127.0.0.1/radio\n";
    WriteBytes(dir_ / "streams.m3u", playlist);
    WriteBytes(dir_ / "archiver.exe", "MZ");
    const Json config = {{"sources", {"streams.m3u"}},   {"archiver", "archiver.exe"},
                         {"allow_any_archiver", true},   {"allow_private_addresses", true},
                         {"check_streams", true},        {"probe_timeout_seconds", 3},
                         {"probe_retries", 0},           {"textfile_dir", textfile_.string()},
                         {"mirrors", {mirror_.string()}}};
    WriteBytes(dir_ / "aggregate.json", config.dump());
    const ProgramResult run = RunProgram(MORVESK_AGGREGATE_BINARY,
                                         {"--config", (dir_ / "aggregate.json").string(), "--out",
                                          "out", "--publish", area_.string()},
                                         dir_.Path().string(), "", 120);
    EXPECT_EQ(run.status, 0) << run.err;
    return Json::parse(Contents(dir_ / "out" / "report.json"), nullptr, false);
  }

  TempDir dir_;
  fs::path area_ = dir_ / "area", mirror_ = dir_ / "area-2", textfile_ = dir_ / "textfile";
  FleetServer fleet_{Fleet()};
};

TEST_F(PrometheusLiveTest, CountsEveryRunOfTheProgramAndTheClassesOfTheAggregatorsRun) {
  const Json report = Aggregate();
  ASSERT_TRUE(report.is_object());
  ServedLayout layout(LayoutOptions{{area_, mirror_}, 2, {}});
  ASSERT_TRUE(layout.Serving());
  BackgroundProgram firstNode({MORVESK_NODE_EXPORTER, "--web.listen-address=127.0.1.1:" + kNodePort,
                               "--collector.disable-defaults", "--collector.textfile",
                               "--collector.textfile.directory=" + textfile_.string()});
  BackgroundProgram secondNode(
      {MORVESK_NODE_EXPORTER, "--web.listen-address=127.0.1.2:" + kNodePort,
       "--collector.disable-defaults", "--collector.textfile",
       "--collector.textfile.directory=" + (dir_ / "empty-textfile").string()});
  std::string missing;
  WriteBytes(dir_ / "prometheus.yml", LoopbackConfiguration(&missing));
  ASSERT_EQ(missing, "") << "the example configuration changed";
  BackgroundProgram prometheus(
      {MORVESK_PROMETHEUS, "--config.file=" + (dir_ / "prometheus.yml").string(),
       "--storage.tsdb.path=" + (dir_ / "tsdb").string(),
       "--web.listen-address=" + kPrometheus.substr(7), "--log.level=warn"});
  ASSERT_TRUE(Eventually([&] { return Fetch(kPrometheus + "/-/ready").status == 200; },
                         std::chrono::seconds(30)))
      << prometheus.Log();

  for (int run = 0; run < kRuns; ++run) EXPECT_EQ(RunItem("1"), kItemOneDone) << run;

  // Every target of the example answers: four instances, the balancer, two
  // node_exporters; and each scrape after the runs counts all of them.
  const std::string requestFiles =
      R"(sum(morvesk_service_requests_total{type="request_file",outcome="ok"}))";
  ASSERT_TRUE(Eventually(
      [&] {
        return Scalar(requestFiles) == kRuns && Scalar("count(up == 1)") == 7 &&
               Scalar("morvesk_aggregate_run_success") == 1;
      },
      std::chrono::seconds(30)))
      << "request_file runs: " << Scalar(requestFiles)
      << ", targets up: " << Scalar("count(up == 1)") << "\n"
      << prometheus.Log();
  EXPECT_EQ(Scalar("count(up)"), 7);
  EXPECT_EQ(Scalar(R"(sum(morvesk_service_requests_total{type="request_file"}))"), kRuns);
  EXPECT_EQ(Scalar(R"(sum(morvesk_service_requests_total{outcome!="ok"}))"), 0);
  EXPECT_EQ(Scalar(R"(count(morvesk_service_requests_total{job="morvesk-service",socket=~"1|2"}))"),
            4 * 24);

  // The aggregator's classes as node_exporter passed them on, and the run's
  // outcome, from the first machine alone.
  std::map<std::string, double> classes;
  for (const auto& [labels, value] : Query("morvesk_aggregate_streams")) {
    const Json metric = Json::parse(labels);
    EXPECT_EQ(metric["instance"], "127.0.1.1:" + kNodePort);
    classes[metric["class"].get<std::string>()] = value;
  }
  std::map<std::string, double> expected;
  for (const auto& [name, count] : report["checks"].items()) expected[name] = count.get<double>();
  EXPECT_EQ(classes, expected);
  EXPECT_EQ(classes, (std::map<std::string, double>{{"alive", 2},
                                                    {"blocked", 1},
                                                    {"certificate", 0},
                                                    {"dead", 1},
                                                    {"transient", 1},
                                                    {"unchecked", 1}}));

  // The balancer's exporter has both machines up, and the rules of the
  // example are loaded and sound.
  EXPECT_EQ(Scalar(R"(sum(haproxy_server_status{proxy="morvesk_machines",state="UP"}))"), 2);
  const Json rules = Json::parse(Fetch(kPrometheus + "/api/v1/rules").body, nullptr, false);
  ASSERT_TRUE(rules.is_object());
  std::set<std::string> groups;
  for (const Json& group : rules["data"]["groups"]) {
    groups.insert(group["name"].get<std::string>());
    for (const Json& rule : group["rules"]) EXPECT_EQ(rule["health"], "ok") << rule.dump();
  }
  EXPECT_EQ(groups, (std::set<std::string>{"morvesk-service", "morvesk-aggregate"}));
  EXPECT_TRUE(firstNode.Running() && secondNode.Running() && prometheus.Running());
}

}  // namespace
}  // namespace morvesk::test
