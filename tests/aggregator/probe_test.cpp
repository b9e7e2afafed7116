// The real morvesk-aggregate checking streams of a local fleet. Runs inside
// a network namespace with only loopback (see CMakeLists.txt): 10.77.0.1 and
// 192.88.99.0/24 are routed to lo there, so a "private" and a "public" address
// exist without any real network.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "publisher/aggregator/checks/probe_state.h"
#include "tests/support/archive_tree.h"
#include "tests/support/fault_server.h"
#include "tests/support/fleet_server.h"
#include "tests/support/pe_image.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::Contents;

constexpr int kPort = MORVESK_TEST_PORT + MORVESK_OFFSET_PROBE;
constexpr int kUntrustedPort = MORVESK_TEST_PORT + MORVESK_OFFSET_PROBE_UNTRUSTED;
constexpr int kClosedPort = MORVESK_TEST_PORT + MORVESK_OFFSET_PROBE_CLOSED;
constexpr char kDefaultUserAgent[] = "VLC/3.0.20 LibVLC/3.0.20";

std::string Address(const std::string& kind, const std::string& id, const std::string& host) {
  return "http://" + host + ":" + std::to_string(kPort) + "/k/" + kind + "/" + id + "/";
}

test::FleetOptions FleetAt(int port) {
  test::FleetOptions options;
  options.port = port;
  return options;
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fleet_.StartError(), ""); }

  // Runs the aggregator on one local playlist with the given settings.
  test::ProgramResult Run(const std::string& playlist, const Json& settings,
                          const std::vector<std::string>& options = {}) {
    test::WriteBytes(dir_ / "streams.m3u", "#EXTM3U\n" + playlist);
    test::WriteBytes(dir_ / "archiver.exe", test::PeImageBytes());
    Json config = {{"sources", {"streams.m3u"}},
                   {"archiver", "archiver.exe"},
                   {"ca_bundle", std::string(MORVESK_TEST_CERT_DIR) + "/ca.pem"},
                   {"allow_private_addresses", true},
                   {"check_streams", true},
                   {"probe_timeout_seconds", 3}};
    config.update(settings);
    test::WriteBytes(dir_ / "aggregate.json", config.dump());
    // The textfile goes into the test's folder, never into node_exporter's.
    std::vector<std::string> args = {"--config",       (dir_ / "aggregate.json").string(),
                                     "--out",          "out",
                                     "--textfile-dir", dir_.Path().string()};
    args.insert(args.end(), options.begin(), options.end());
    return test::RunProgram(MORVESK_AGGREGATE_BINARY, args, dir_.Path().string(), "", 120);
  }

  Json Report() { return Json::parse(Contents(dir_ / "out" / "report.json"), nullptr, false); }

  // checks.jsonl by address; every line holds the fields in their documented order.
  std::map<std::string, Json> Checks() {
    const std::vector<std::string> fields = {"address", "class", "detail", "status", "seconds"};
    std::map<std::string, Json> checks;
    const auto text = Contents(dir_ / "out" / "checks.jsonl");
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const auto line = nlohmann::ordered_json::parse(text.substr(at, end - at), nullptr, false);
      std::vector<std::string> keys;
      for (const auto& item : line.items()) keys.push_back(item.key());
      EXPECT_EQ(keys, fields) << line.dump();
      checks[line["address"].get<std::string>()] = Json::parse(line.dump());
    }
    return checks;
  }

  test::TempDir dir_;
  test::FleetServer fleet_{FleetAt(kPort)};
};

TEST_F(ProbeTest, EveryKindOfStreamEndsInItsClassWithItsOwnHeadersAndFewRequests) {
  // Whatever the handshake, the client must refuse this certificate.
  test::FaultServer untrusted(test::TlsOptions(kUntrustedPort, "other-server"),
                              [](const test::FaultRequest&, test::FaultConnection& connection) {
                                connection.Send(test::HttpReply(200, std::string(70000, 'G')));
                              });
  std::string playlist;
  std::map<std::string, std::pair<std::string, const test::FleetKind*>> expected;
  std::vector<std::string> entries;
  int host = 0;
  for (const auto& kind : test::FleetKinds()) {
    const auto id = std::string(kind.name) + "-1";
    const auto on = "127.0." + std::to_string(++host) + ".1";
    entries.push_back(test::FleetEntry(kind.name, id, on, kPort));
    playlist += entries.back();
    expected[test::FleetAddress(kind.name, id, on, kPort)] = {kind.expectedClass, &kind};
  }
  const std::pair<std::string, const char*> others[] = {
      {"http://127.0.200.1:" + std::to_string(kClosedPort) + "/live", "dead"},
      {"http://nowhere.invalid/live.m3u8", "dead"},
      {"https://localhost:" + std::to_string(kUntrustedPort) + "/live", "certificate"},
      {"rtmp://127.0.0.1/live/stream", "unchecked"},
      {"udp://@239.0.0.1:1234", "unchecked"},
      // Players take an address with a blank inside.
      {"http://127.0.252.1:" + std::to_string(kPort) + "/k/ts/spaced/my channel", "alive"},
  };
  for (const auto& [address, streamClass] : others) {
    playlist += "#EXTINF:-1,Other\n" + address + "\n";
    expected[address] = {streamClass, nullptr};
  }
  // Ten streams on one host, each answering half a second late, and ten on hosts
  // of their own that redirect to one such host: at most four at once on each.
  for (int i = 0; i < 10; ++i) {
    const auto id = "crowd-" + std::to_string(i);
    playlist += test::FleetEntry("slow", id, "127.0.250.1", kPort);
    expected[Address("slow", id, "127.0.250.1")] = {"alive", nullptr};
    const auto own = "127.0.251." + std::to_string(i + 1);
    playlist += test::FleetEntry("toslow", "moved-" + std::to_string(i), own, kPort);
    expected[Address("toslow", "moved-" + std::to_string(i), own)] = {"alive", nullptr};
  }

  const auto run = Run(playlist, Json::object());
  ASSERT_EQ(run.status, 0) << run.err;
  const auto checks = Checks();
  ASSERT_EQ(checks.size(), expected.size());
  std::map<std::string, std::size_t> classes;
  for (const auto& [address, want] : expected) {
    SCOPED_TRACE(address);
    ASSERT_TRUE(checks.contains(address));
    const auto& check = checks.at(address);
    EXPECT_EQ(check["class"], want.first) << check.dump();
    ++classes[want.first];
    const auto* kind = want.second;
    if (!kind) continue;
    const auto requests = fleet_.Requests(std::string(kind->name) + "-1");
    EXPECT_EQ(requests.size(), static_cast<std::size_t>(kind->requests));
    // Its own headers on every request, whatever form the entry wrote them in.
    auto own = test::FleetOwnHeaders(kind->name);
    own.try_emplace("user-agent", kDefaultUserAgent);
    for (const auto& request : requests) {
      SCOPED_TRACE(request.path);
      EXPECT_EQ(request.path.find('|'), std::string::npos);
      for (const auto& [name, value] : own) {
        EXPECT_EQ(request.headers.contains(name) ? request.headers.at(name) : "(none)", value)
            << name;
      }
      EXPECT_EQ(request.referer, own.contains("referer") ? own.at("referer") : "");
    }
  }
  // Published as the sources wrote them, the part after "|" included.
  const auto published = Contents(dir_ / "out" / "content.m3u");
  for (auto entry : entries) {
    for (auto at = entry.find('\n'); at != std::string::npos; at = entry.find('\n', at + 2)) {
      entry.replace(at, 1, "\r\n");
    }
    EXPECT_NE(published.find(entry), std::string::npos) << entry;
  }
  EXPECT_EQ(fleet_.MostInFlight().at("127.0.250.1"), 4);
  EXPECT_EQ(fleet_.MostInFlight().at(test::FleetOptions().otherHost), 4);
  EXPECT_EQ(checks.at("http://nowhere.invalid/live.m3u8")["detail"], "name not found");

  const auto report = Report();
  for (const char* name : {"alive", "dead", "blocked", "transient", "certificate", "unchecked"}) {
    EXPECT_EQ(report["checks"][name], classes[name]) << name;
  }
  EXPECT_EQ(report["removed_dead"], 0);
  EXPECT_EQ(report["added"], expected.size());
  EXPECT_NE(report["first_run"], "");
  EXPECT_EQ(report["streams_written"], expected.size());
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "out" / "checks.jsonl").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640);
}

TEST_F(ProbeTest, DeadStreamsLeaveAfterTheSecondDeadRunAndReturnWhenTheyPlayAgain) {
  std::string playlist;
  int host = 0;
  for (const char* kind : {"master", "404", "revive", "403", "500"}) {
    playlist += test::FleetEntry(kind, std::string(kind) + "-2",
                                 "127.1." + std::to_string(++host) + ".1", kPort);
  }
  playlist += "#EXTINF:-1,Radio\nrtmp://127.0.0.1/radio\n";
  const Json settings = {{"state_dir", "state"}, {"probe_timeout_seconds", 2}};
  const struct {
    bool revive;
    int written, removedDead, added, removed, returned;
  } runs[] = {
      {false, 6, 0, 6, 0, 0},  // the first run only counts
      {false, 4, 2, 0, 2, 0},  // 404 and revive dead twice: out
      {true, 5, 1, 0, 0, 1},   // revive plays again: back at once
  };
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(i);
    if (runs[i].revive) fleet_.Revive();
    const auto run = Run(playlist, settings);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto report = Report();
    EXPECT_EQ(report["streams_written"], runs[i].written);
    EXPECT_EQ(report["removed_dead"], runs[i].removedDead);
    EXPECT_EQ(report["added"], runs[i].added);
    EXPECT_EQ(report["removed"], runs[i].removed);
    EXPECT_EQ(report["returned"], runs[i].returned);
    EXPECT_EQ(report["first_run"] != "", i == 0) << report["first_run"];
    const auto published = Contents(dir_ / "out" / "content.m3u");
    EXPECT_EQ(published.find("/k/404/") == std::string::npos, i > 0);
    EXPECT_EQ(published.find("/k/revive/") == std::string::npos, i == 1);
    EXPECT_NE(published.find("/k/500/"), std::string::npos);
  }
}

TEST_F(ProbeTest, ARunThatPublishesNothingLeavesTheChecksMemoryAsItWas) {
  // The checks turned on by the command line, which wins over the configuration.
  const Json settings = {{"check_streams", false}};
  const std::vector<std::string> publish = {"--check-streams", "--state", "state", "--publish",
                                            "area"};
  const auto stateFile = dir_ / "state" / kProbeStateFile;
  const auto dead = test::FleetEntry("404", "held", "127.2.0.1", kPort);
  ASSERT_EQ(Run(dead, settings, publish).status, 0);
  const auto remembered = Contents(stateFile);
  // Twenty more streams make an archive far past max_growth: held back.
  std::string grown = dead;
  for (int i = 1; i <= 20; ++i) {
    grown +=
        test::FleetEntry("ts", "grown-" + std::to_string(i), "127.2.1." + std::to_string(i), kPort);
  }
  const auto held = Run(grown, settings, publish);
  EXPECT_EQ(held.status, 1) << held.err;
  EXPECT_NE(Report()["error"].get<std::string>().find("max_growth"), std::string::npos);
  EXPECT_EQ(Contents(stateFile), remembered);
  // Published at last: the dead stream leaves what users have, and says so.
  auto forced = publish;
  forced.push_back("--force");
  ASSERT_EQ(Run(grown, settings, forced).status, 0);
  const auto report = Report();
  EXPECT_EQ(report["removed_dead"], 1);
  EXPECT_EQ(report["removed"], 1);
  EXPECT_EQ(report["added"], 20);
}

TEST_F(ProbeTest, AHostThatAcceptsAndNeverAnswersCannotHoldTheRunPastItsBudget) {
  // Sixteen streams at four at a time, each two attempts of 15 s, would take
  // two minutes; the run's checks have two seconds.
  std::string playlist;
  for (int i = 0; i < 16; ++i) {
    playlist += test::FleetEntry("stall", "held-" + std::to_string(i), "127.3.0.1", kPort);
  }
  playlist += test::FleetEntry("ts", "quick", "127.3.0.2", kPort);
  const auto run = Run(playlist, {{"probe_timeout_seconds", 15}, {"probe_budget_seconds", 2}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto report = Report();
  EXPECT_EQ(report["not_checked_in_time"], 16);
  EXPECT_EQ(report["checks"]["unchecked"], 16);
  EXPECT_EQ(report["checks"]["alive"], 1);
  EXPECT_LT(report["probe_seconds"].get<double>(), 2 + 3) << "the budget ends the checks";
  EXPECT_NE(run.err.find("16 streams not checked within probe_budget_seconds"), std::string::npos)
      << run.err;
  // Kept, as unchecked streams are.
  EXPECT_EQ(report["streams_written"], 17);
  const auto checks = Checks();
  for (int i = 0; i < 16; ++i) {
    const auto& check = checks.at(Address("stall", "held-" + std::to_string(i), "127.3.0.1"));
    EXPECT_EQ(check["class"], "unchecked");
    EXPECT_EQ(check["detail"], "not checked within probe_budget_seconds");
  }
  EXPECT_EQ(checks.at(Address("ts", "quick", "127.3.0.2"))["class"], "alive");
}

TEST_F(ProbeTest, RequestsAHostLeavesUnansweredNoLongerHoldItsTurns) {
  // Eight streams of a host that accepts and never answers: four at a time
  // at first, then, with no byte after a second, four more beside them.
  std::string playlist;
  for (int i = 0; i < 8; ++i) {
    playlist += test::FleetEntry("stall", "silent-" + std::to_string(i), "127.6.0.1", kPort);
  }
  const auto run = Run(playlist, {{"probe_timeout_seconds", 15}, {"probe_budget_seconds", 2}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fleet_.MostInFlight().at("127.6.0.1"), 8);
  EXPECT_EQ(Report()["not_checked_in_time"], 8);
}

TEST_F(ProbeTest, NamesOfOneAddressShareItsTurnsWhateverTheyServe) {
  // Twelve names of 127.4.0.1 (probe_hosts) and the address itself, each
  // serving a large live playlist half a second late: four at a time, as one name.
  std::string playlist;
  std::vector<std::string> addresses;
  for (int i = 0; i < 12; ++i) {
    const auto name = "tv-" + std::to_string(i) + ".fleet.test";
    playlist += test::FleetEntry("large", "named-" + std::to_string(i), name, kPort);
    addresses.push_back(Address("large", "named-" + std::to_string(i), name));
  }
  playlist += test::FleetEntry("large", "numeric", "127.4.0.1", kPort);
  addresses.push_back(Address("large", "numeric", "127.4.0.1"));
  // Another address keeps turns of its own.
  playlist += test::FleetEntry("slow", "apart", "other.fleet.test", kPort);
  addresses.push_back(Address("slow", "apart", "other.fleet.test"));
  const auto run = Run(playlist, {{"probe_timeout_seconds", 15}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto checks = Checks();
  for (const auto& address : addresses) {
    ASSERT_TRUE(checks.contains(address)) << address;
    EXPECT_EQ(checks.at(address)["class"], "alive") << checks.at(address).dump();
  }
  EXPECT_EQ(fleet_.MostInFlight().at("127.4.0.1"), 4);
  EXPECT_EQ(fleet_.MostInFlight().at("127.4.0.2"), 1);
}

TEST_F(ProbeTest, LargePlaylistsTakeTurnsWithinTheMemoryBudgetAndAllEndInTheirClass) {
  // Six playlists of 1.1 MB on six hosts, and room for one of them at a time.
  std::string playlist;
  for (int i = 1; i <= 6; ++i) {
    playlist += test::FleetEntry("large", "big-" + std::to_string(i),
                                 "127.5.0." + std::to_string(i), kPort);
  }
  const auto run = Run(playlist, {{"probe_timeout_seconds", 15}, {"probe_memory_mib", 1}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto checks = Checks();
  ASSERT_EQ(checks.size(), 6u);
  for (const auto& [address, check] : checks) EXPECT_EQ(check["class"], "alive") << check.dump();
}

// The stream addresses of a playlist the aggregator wrote, in order.
std::vector<std::string> WrittenAddresses(const std::string& playlist) {
  std::vector<std::string> addresses;
  for (std::size_t at = 0, end; (end = playlist.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    if (playlist[at] != '#') addresses.push_back(playlist.substr(at, end - at));
  }
  return addresses;
}

TEST_F(ProbeTest, AChannelsVariantsGoBestFirstByClassThenHeightThenBandwidthThenSource) {
  // One channel's variants in the order of the source; the title's mark
  // counts only where no master names a resolution.
  const struct {
    const char* title;
    const char* kind;  // of the fleet; empty: an rtmp address, never checked
  } variants[] = {
      {"Rank (1080p)", "404"}, {"Rank (2160p)", "403"}, {"Rank (1080p)", "sd"},
      {"Rank HD", "hd"},       {"Rank", "endlist"},     {"Rank", "master"},
      {"Rank (720p)", "ts"},   {"Rank", "media"},       {"Rank", ""},
      {"Rank (480p)", "500"},
  };
  std::string playlist;
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < std::size(variants); ++i) {
    const std::string id = "rank-" + std::to_string(i);
    const std::string kind = variants[i].kind;
    addresses.push_back(kind.empty() ? "rtmp://127.0.0.1/" + id
                                     : Address(kind, id, "127.3.0." + std::to_string(i + 1)));
    playlist += "#EXTINF:-1 tvg-id=\"Rank.test\"," + std::string(variants[i].title) + "\n" +
                addresses.back() + "\n";
  }
  const auto regional = Address("ts", "rank-spb", "127.3.1.1");
  playlist += "#EXTINF:-1 tvg-id=\"Rank.test\",Rank (СПБ) (576p)\n" + regional + "\n";
  const std::vector<std::string> best = {addresses[3], addresses[6], addresses[2], addresses[5],
                                         addresses[4], addresses[7], addresses[8], addresses[1],
                                         addresses[9], addresses[0]};

  for (const char* listed : {"best", "all"}) {
    SCOPED_TRACE(listed);
    // Without a retry, the 500 is transient at once.
    const auto run = Run(playlist, {{"list_variants", listed}, {"probe_retries", 0}});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto archive = test::ArchiveEntries(dir_ / "out" / "content.rar");
    ASSERT_TRUE(archive.contains("content/R/Rank.m3u"));
    EXPECT_EQ(WrittenAddresses(*archive.at("content/R/Rank.m3u")), best);
    ASSERT_TRUE(archive.contains("content/R/Rank (СПБ).m3u"));
    EXPECT_EQ(WrittenAddresses(*archive.at("content/R/Rank (СПБ).m3u")),
              std::vector<std::string>{regional});
    auto listedAddresses = std::string(listed) == "all" ? best : std::vector{best.front()};
    listedAddresses.push_back(regional);
    EXPECT_EQ(WrittenAddresses(Contents(dir_ / "out" / "content.m3u")), listedAddresses);
    const auto report = Report();
    EXPECT_EQ(report["channels"], 2);
    EXPECT_EQ(report["variants_kept"], std::size(variants) + 1);
    EXPECT_EQ(report["variants_merged"], std::size(variants) - 1);
  }
}

TEST_F(ProbeTest, InwardAddressesAreRefusedForSourcesRedirectsAndChecks) {
  const auto playlist = test::FleetEntry("ts", "private", "10.77.0.1", kPort) +
                        test::FleetEntry("toloopback", "hop", "192.88.99.2", kPort) +
                        test::FleetEntry("ts", "public", "192.88.99.3", kPort);
  const Json sources = {"streams.m3u", Address("playlist", "named", "localhost"),
                        Address("toprivate", "moved", "192.88.99.1")};
  const auto run =
      Run(playlist,
          {{"allow_private_addresses", false}, {"sources", sources}, {"max_failed_share", 1}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto report = Report();
  // localhost is ::1 and 127.0.0.1: whichever was tried, both are refused.
  const auto named = report["sources"][1]["error"].get<std::string>();
  EXPECT_TRUE(named.starts_with("refused address ") && named.ends_with(" (loopback)")) << named;
  EXPECT_EQ(report["sources"][2]["error"], "refused address 10.77.0.1 (private)");
  auto checks = Checks();
  const std::pair<std::string, const char*> cases[] = {
      {Address("ts", "private", "10.77.0.1"), "refused address 10.77.0.1 (private)"},
      {Address("toloopback", "hop", "192.88.99.2"), "refused address 127.0.0.1 (loopback)"},
  };
  for (const auto& [address, detail] : cases) {
    EXPECT_EQ(checks[address]["class"], "unchecked") << address;
    EXPECT_EQ(checks[address]["detail"], detail) << address;
  }
  EXPECT_EQ(checks[Address("ts", "public", "192.88.99.3")]["class"], "alive");
  // Nothing reached a refused address; the hops before them were made.
  for (const char* id : {"named", "moved-inner", "private", "hop-inner"}) {
    EXPECT_EQ(fleet_.Requests(id).size(), 0u) << id;
  }
  EXPECT_EQ(fleet_.Requests("moved").size(), 1u);
  EXPECT_EQ(fleet_.Requests("hop").size(), 1u);
}

}  // namespace
}  // namespace morvesk::aggregator
