// Two simulated machines (127.0.1.1 and 127.0.1.2), each with its nginx,
// instances and a copy of the area, behind the balancer on the test port:
// the program runs through it, each machine limits real client addresses,
// and a machine that dies stops getting runs once its health check fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Polls until check holds; false after about ten seconds.
template <typename Check>
bool Eventually(Check check) {
  for (int i = 0; i < 100; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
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

// One open request per address: the balancer's own address would be one
// client for all, so each machine must see the clients' addresses.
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
}

}  // namespace
}  // namespace morvesk::test
