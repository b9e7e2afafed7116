// Two simulated machines (127.0.1.1 and 127.0.1.2), each with its nginx,
// instances and a copy of the area, behind the balancer on the test port:
// the program runs through it, each machine limits real client addresses, a
// machine that dies stops getting runs once its health check fails, and
// publications replicated from the first machine to the second never show a
// run a file its list does not match.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "publisher/publish/generations.h"
#include "tests/deploy/layout_runs.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/service.h"
#include "tests/support/tls_connection.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BalancerTest : public LayoutTest {
 protected:
  // The published area copied to a second machine: one generation name on both.
  LayoutOptions TwoMachines(std::vector<std::string> arguments = {}) {
    fs::copy(area_, secondArea_, fs::copy_options::recursive);
    return LayoutOptions{{area_, secondArea_}, 2, std::move(arguments)};
  }

  fs::path secondArea_ = dir_ / "area-2";
};

// A post from the given loopback address through the balancer, with curl.
std::string PostFrom(const std::string& address) {
  const ProgramResult result = RunProgram(
      "/usr/bin/curl",
      {"-sS", "--interface", address, "--cacert", MORVESK_TEST_CERT_DIR "/ca.pem", "-d", "type=x",
       "https://localhost:" + std::to_string(MORVESK_TEST_PORT) + "/morvesk/main.php"},
      ".", "", 30);
  return result.out + result.err;
}

TEST_F(BalancerTest, ItemsOneAndTwoRunThroughTheBalancerOnBothMachines) {
  ServedLayout layout(TwoMachines());
  ASSERT_TRUE(layout.Serving());
  for (int run = 0; run < 2; ++run) {
    std::string playlist;
    EXPECT_EQ(RunItem("1", &playlist), kItemOneDone) << "run " << run;
    EXPECT_EQ(playlist, Contents(Sample() / "content.m3u"));
    const std::string unpacked = RunItem("2");
    EXPECT_NE(unpacked.find(Loaded("rar.exe")), std::string::npos) << unpacked;
    EXPECT_TRUE(unpacked.ends_with(kUnpacked)) << unpacked;
  }
  // Each machine served some of the runs, each from its own area.
  for (int m = 1; m <= 2; ++m) {
    const std::string log = Contents(layout.MachineDir(m) / "nginx-access.log");
    EXPECT_NE(log.find("GET /morvesk/g-"), std::string::npos) << "machine " << m;
    EXPECT_GT(Count(Contents(layout.MachineDir(m) / "instance-1.log") +
                        Contents(layout.MachineDir(m) / "instance-2.log"),
                    "POST /morvesk/main.php"),
              0u)
        << "machine " << m;
  }
}

// Each machine's admin listener is on that machine's own address, the
// balancer's exporter on loopback beside the balancer; through the balancer
// there is none of either.
TEST_F(BalancerTest, EachMachineShowsItsOwnFiguresAndTheBalancerItsOwnNeverThroughIt) {
  ServedLayout layout(TwoMachines());
  ASSERT_TRUE(layout.Serving());
  const std::string admin =
      "https://localhost:" + std::to_string(MORVESK_TEST_PORT + MORVESK_OFFSET_ADMIN);
  for (int m = 1; m <= 2; ++m) {
    const std::string address = "127.0.1." + std::to_string(m);
    const Fetched scrape = Fetch(admin + "/morvesk/metrics/1", address);
    EXPECT_EQ(scrape.status, 200) << address;
    EXPECT_NE(scrape.body.find("\nmorvesk_service_requests_total{"), std::string::npos);
    EXPECT_EQ(Fetch(admin + "/morvesk/nginx-status", address).status, 200) << address;
  }
  const std::string through = "https://localhost:" + std::to_string(MORVESK_TEST_PORT);
  for (const char* path : {"/morvesk/metrics/1", "/morvesk/nginx-status", "/metrics"}) {
    EXPECT_EQ(Fetch(through + path).status, 404) << path;
  }
  const std::string exporter =
      "http://127.0.0.1:" + std::to_string(MORVESK_TEST_PORT + MORVESK_OFFSET_BALANCER_STATS);
  const auto bothUp = [&] {
    const std::string text = Fetch(exporter + "/metrics").body;
    return Count(text,
                 "haproxy_server_status{proxy=\"morvesk_machines\",server=\"machine-1\","
                 "state=\"UP\"} 1\n") == 1 &&
           Count(text,
                 "haproxy_server_status{proxy=\"morvesk_machines\",server=\"machine-2\","
                 "state=\"UP\"} 1\n") == 1;
  };
  EXPECT_TRUE(Eventually(bothUp));
  EXPECT_EQ(Fetch(exporter + "/stats").status, 404);
}

// One open request per address: the balancer's own address would be one
// client for all, so each machine must see the clients' addresses.
// The machines take the port on their own addresses; a balancer address that
// would need it too is refused before anything starts.
TEST_F(BalancerTest, ABalancerAddressTheMachinesTakeIsRefusedBeforeAnythingStarts) {
  const std::string port = std::to_string(MORVESK_TEST_PORT);
  for (const std::string listen : {"0.0.0.0", "[::]", "127.0.1.2"}) {
    const ProgramResult refused = RunProgram(MORVESK_SOURCE_DIR "/scripts/serve.sh",
                                             {"--port",
                                              port,
                                              "--hosts",
                                              "2",
                                              "--listen",
                                              listen,
                                              "--ca",
                                              MORVESK_TEST_CERT_DIR "/ca.pem",
                                              "--cert",
                                              MORVESK_TEST_CERT_DIR "/server.pem",
                                              "--key",
                                              MORVESK_TEST_CERT_DIR "/server.key",
                                              "--protect-key-file",
                                              (dir_ / "protect.key").string(),
                                              "--area",
                                              area_.string(),
                                              "--area",
                                              secondArea_.string(),
                                              "--service",
                                              MORVESK_SERVICE_BINARY},
                                             ".", "", 30);
    EXPECT_EQ(refused.status, 1) << listen;
    EXPECT_EQ(refused.out + refused.err,
              "with --hosts the balancer needs an address of its own, not " + listen +
                  ": the machines take port " + port + " on 127.0.1.1 to 127.0.1.2\n");
    EXPECT_FALSE(fs::exists(secondArea_)) << listen;
  }
}

TEST_F(BalancerTest, EachMachineLimitsTheClientsAddressesNotTheBalancers) {
  ServedLayout layout(TwoMachines({"--client-connections", "1"}));
  ASSERT_TRUE(layout.Serving());
  std::vector<std::unique_ptr<TlsConnection>> held;
  for (int m = 1; m <= 2; ++m) {  // the balancer gives them one machine each
    held.push_back(TlsConnection::Open(MORVESK_TEST_PORT));
    ASSERT_TRUE(held.back());
    held.back()->Send(
        "POST /morvesk/main.php HTTP/1.1\r\nHost: localhost\r\n"
        "Content-Length: 100\r\nExpect: 100-continue\r\n\r\n");
    ASSERT_NE(held.back()->ReadUntil("100 Continue").find("100 Continue"), std::string::npos);
  }
  EXPECT_EQ(RunItem("1"), ExchangeFailure("Ошибка! Сервис перегружен, повторите позже!"));
  EXPECT_EQ(PostFrom("127.0.0.2"), "<response>Ошибка! Неверный формат запроса!</response>\n");
}

TEST_F(BalancerTest, RunsStartedAfterTheHealthCheckNoticedADeadMachineComplete) {
  ServedLayout layout(TwoMachines());
  ASSERT_TRUE(layout.Serving());
  std::atomic<bool> stop = false;
  LoadRun before(3, stop);
  std::this_thread::sleep_for(1s);
  const pid_t nginx = std::atoi(Contents(layout.MachineDir(1) / "nginx.pid").c_str());
  ASSERT_GT(nginx, 0);
  for (const pid_t process : ProcessTree(nginx)) kill(process, SIGKILL);
  const bool noticed = Eventually([&] {
    return Contents(layout.WorkDir() / "haproxy.log").find("machine-1 is DOWN") !=
           std::string::npos;
  });
  std::atomic<bool> stopAfter = false;
  LoadRun after(3, stopAfter);
  std::this_thread::sleep_for(3s);
  stop = stopAfter = true;
  before.Join();
  after.Join();
  ASSERT_TRUE(noticed) << Contents(layout.WorkDir() / "haproxy.log");
  EXPECT_GT(after.Runs(), 3);
  EXPECT_EQ(after.Failures(), std::vector<std::string>{});
  EXPECT_GT(before.Runs(), 3);
  // Before the check noticed, runs that met the dead machine before sending
  // anything were redispatched: only those in flight there (one a thread) failed.
  EXPECT_LE(before.Failures().size(), 3u);
}

// True when pid is an instance of the service, not a process that took a
// reused id.
bool IsInstance(pid_t pid) {
  const std::string commandLine = Contents("/proc/" + std::to_string(pid) + "/cmdline");
  return commandLine.starts_with(MORVESK_SERVICE_BINARY) &&
         commandLine.find("--fastcgi") != std::string::npos;
}

std::size_t MachineLogLines(const ServedLayout& layout, int m, std::string_view what) {
  return Count(Contents(layout.WorkDir() / "haproxy.log"),
               "machine-" + std::to_string(m) + " is " + std::string(what));
}

// Instances that crash as soon as they start: the health check, answered by
// an instance, fails, so the balancer takes their machine out and keeps it
// out while they keep failing.
TEST_F(BalancerTest, InstancesKilledWheneverTheyRestartTakeTheirMachineOutOfTheBalancer) {
  ServedLayout layout(TwoMachines());
  ASSERT_TRUE(layout.Serving());
  std::atomic<bool> stopKilling = false;
  std::atomic<int> kills = 0;
  std::thread killer([&] {
    while (!stopKilling) {
      for (int n = 1; n <= 2; ++n) {
        const pid_t instance = layout.InstancePid(n, 1);
        if (instance > 0 && IsInstance(instance) && kill(instance, SIGKILL) == 0) ++kills;
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  ASSERT_TRUE(Eventually([&] { return kills >= 2; }));
  const auto firstKill = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(firstKill + 3s);
  std::atomic<bool> stop = false;
  LoadRun after(3, stop);
  std::this_thread::sleep_until(firstKill + 6s);
  stop = true;
  after.Join();
  stopKilling = true;
  killer.join();
  EXPECT_GT(kills, 2) << "they were started again";
  EXPECT_GT(after.Runs(), 3);
  EXPECT_EQ(after.Failures(), std::vector<std::string>{});
  EXPECT_EQ(MachineLogLines(layout, 1, "DOWN"), 1u) << Contents(layout.WorkDir() / "haproxy.log");
  EXPECT_EQ(MachineLogLines(layout, 1, "UP"), 0u) << Contents(layout.WorkDir() / "haproxy.log");
  EXPECT_EQ(MachineLogLines(layout, 2, "DOWN"), 0u);
}

// A machine whose instances run but could not serve a run (its list gone)
// leaves the balancer, and comes back once it can.
TEST_F(BalancerTest, AMachineThatCannotServeARunLeavesTheBalancerUntilItCan) {
  ServedLayout layout(TwoMachines());
  ASSERT_TRUE(layout.Serving());
  const fs::path list = area_ / "current-list.json";
  fs::rename(list, dir_ / "list-away");
  ASSERT_TRUE(Eventually([&] { return MachineLogLines(layout, 1, "DOWN") == 1; }))
      << Contents(layout.WorkDir() / "haproxy.log");
  for (int run = 0; run < 4; ++run) EXPECT_EQ(RunItem("1"), kItemOneDone) << "run " << run;
  for (int n = 1; n <= 2; ++n) {
    const std::string log =
        Contents(layout.MachineDir(1) / ("instance-" + std::to_string(n) + ".log"));
    EXPECT_NE(log.find("GET /morvesk/health 503 12 cannot serve: no readable file list in " +
                       area_.string()),
              std::string::npos)
        << log;
  }
  fs::rename(dir_ / "list-away", list);
  EXPECT_TRUE(Eventually([&] { return MachineLogLines(layout, 1, "UP") == 1; }))
      << Contents(layout.WorkDir() / "haproxy.log");
}

// Connections of one client address that send nothing would take every
// connection the balancer holds (maxconn), and everyone else would wait for
// one to free; past the cap per address the balancer closes them at once.
TEST_F(BalancerTest, IdleConnectionsOfOneAddressLeaveRoomForEveryoneElse) {
  constexpr int kIdle = 8000;
  constexpr int kCap = 64;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < kIdle + 200) GTEST_SKIP() << "too few open files allowed";
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  ServedLayout layout(TwoMachines({"--source-connections", std::to_string(kCap)}));
  ASSERT_TRUE(layout.Serving());
  std::vector<int> idle;
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.3", &from.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(MORVESK_TEST_PORT);
  for (int i = 0; i < kIdle; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(connected == 0 || errno == EINPROGRESS) << "connection " << i;
  }
  const auto stillOpen = [&] {
    int open = 0;
    for (const int fd : idle) {
      pollfd wait{fd, POLLIN, 0};
      char byte = 0;
      if (::poll(&wait, 1, 0) == 0 || ::recv(fd, &byte, 1, MSG_PEEK) > 0) ++open;
    }
    return open;
  };
  // nginx gives a silent connection ten seconds: well after this.
  EXPECT_TRUE(Eventually([&] { return stillOpen() <= kCap; }, 5s)) << stillOpen() << " open";
  EXPECT_EQ(stillOpen(), kCap);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(RunItem("1"), kItemOneDone) << "run " << run;
  for (const int fd : idle) ::close(fd);
}

// The second machine's area is an rsync daemon's module on loopback, and
// every publication goes out from the first machine to it.
class ReplicatedBalancerTest : public BalancerTest {
 protected:
  void SetUp() override {
    BalancerTest::SetUp();
    fs::create_directories(secondArea_);
    mirror_.emplace(secondArea_, MORVESK_TEST_PORT + MORVESK_OFFSET_RSYNC_DAEMON);
    ASSERT_TRUE(mirror_->Running());
    ASSERT_EQ(Publish(area_, std::nullopt, {mirror_->Url()}), "");
  }
  LayoutOptions Replicated() { return LayoutOptions{{area_, secondArea_}, 2, {}}; }

  std::optional<RsyncDaemon> mirror_;
};

TEST_F(ReplicatedBalancerTest, PublishingEverySecondUnderLoadGivesNoMismatchAndNoMissingFile) {
  ServedLayout layout(Replicated());
  ASSERT_TRUE(layout.Serving());
  const LoadOutcome load = PublishUnderLoad(8, 1s, {mirror_->Url()});
  EXPECT_GT(load.runs, 8);
  EXPECT_EQ(load.failures, std::vector<std::string>{});
  const std::set<std::string> published = PublishedPlaylists();
  for (const std::string& playlist : load.playlists) EXPECT_TRUE(published.contains(playlist));
  EXPECT_EQ(load.playlists.size(), 2u) << "runs saw both publications";
  for (int m = 1; m <= 2; ++m) {
    const std::string log = Contents(layout.MachineDir(m) / "nginx-access.log");
    EXPECT_GT(Count(log, "\" 200 "), 0u) << "machine " << m;
    EXPECT_EQ(Count(log, "\" 404 "), 0u) << "machine " << m;
  }
}

TEST_F(ReplicatedBalancerTest, AMirrorUnreachableDuringAPublicationSwitchesNoMachine) {
  ServedLayout layout(Replicated());
  ASSERT_TRUE(layout.Serving());
  const auto serving = publish::CurrentGeneration(area_);
  ASSERT_TRUE(serving);
  mirror_->Stop();
  EXPECT_NE(Publish(area_, ChangedSample(), {mirror_->Url()}), "");
  for (const fs::path& area : {area_, secondArea_}) {
    EXPECT_EQ(publish::CurrentGeneration(area), serving) << area;
  }
  // Runs through the balancer reach both machines, and both serve as before.
  for (int run = 0; run < 4; ++run) {
    std::string playlist;
    EXPECT_EQ(RunItem("1", &playlist), kItemOneDone) << "run " << run;
    EXPECT_EQ(playlist, Contents(Sample() / "content.m3u")) << "run " << run;
  }
  for (int m = 1; m <= 2; ++m) {
    EXPECT_NE(Contents(layout.MachineDir(m) / "nginx-access.log").find("GET /morvesk/" + *serving),
              std::string::npos)
        << "machine " << m;
  }
}

}  // namespace
}  // namespace morvesk::test
