// The service as it is deployed (scripts/serve.sh: nginx in front of two
// instances, a published area) under the real program and hostile clients:
// runs must keep completing while clients are slow, send too much or stop
// half-way, while an instance dies and while new generations are published.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/util/filetools/crc_text.h"
#include "publisher/publish/generations.h"
#include "settings.h"
#include "tests/deploy/layout_runs.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/service.h"
#include "tests/support/tempdir.h"
#include "tests/support/tls_connection.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kRequestHead = "GET /morvesk/content.m3u HTTP/1.1\r\nHost: localhost\r\n";

using DeployTest = LayoutTest;

TEST_F(DeployTest, ItemsOneAndTwoRunThroughNginxAndNoSecretShowsInLogsOrProcesses) {
  ServedLayout layout(area_);
  ASSERT_TRUE(layout.Serving());
  std::string playlist;
  EXPECT_EQ(RunItem("1", &playlist), kItemOneDone);
  EXPECT_EQ(playlist, Contents(Sample() / "content.m3u"));
  const std::string unpacked = RunItem("2");
  EXPECT_NE(unpacked.find(Loaded("rar.exe")), std::string::npos) << unpacked;
  EXPECT_TRUE(unpacked.ends_with(kUnpacked)) << unpacked;

  const std::string secret = Contents(layout.WorkDir() / "key-secret");
  ASSERT_EQ(secret.size(), 32u);
  const std::string key(settings::ProtectKey);
  for (const auto& entry : fs::recursive_directory_iterator(layout.WorkDir())) {
    if (!entry.is_regular_file() || entry.path().filename() == "key-secret") continue;
    const std::string text = Contents(entry.path());
    EXPECT_EQ(text.find(key), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
  }
  const std::vector<pid_t> processes = ProcessTree(layout.Pid());
  EXPECT_GE(processes.size(), 6u) << "serve.sh, two instances with their runners, nginx";
  for (const pid_t process : processes) {
    const std::string commandLine = Contents("/proc/" + std::to_string(process) + "/cmdline");
    EXPECT_EQ(commandLine.find(key), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find(secret), std::string::npos) << commandLine;
  }
}

TEST_F(DeployTest, OversizedEndlessAndCutRequestsAreRefusedAndNothingElseIsAffected) {
  ServedLayout layout(area_);
  ASSERT_TRUE(layout.Serving());
  const struct {
    const char* what;
    std::string sent;
    const char* status;  // the status line expected, or nullptr: closed without one
    bool slowly;         // one more header line every second after sent
  } cases[] = {
      {"a body over 256 KiB",
       "POST /morvesk/main.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 300000\r\n\r\n" +
           std::string(300000, 'a'),
       "HTTP/1.1 413", false},
      {"64 KiB of header lines",
       kRequestHead + std::string(8192, 'x') + "\r\n" + std::string(64 * 1024, 'y'), "HTTP/1.1 400",
       false},
      {"a body that stops half-way",
       "POST /morvesk/main.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n" +
           std::string(100, 'a'),
       nullptr, false},
      {"headers that never end", kRequestHead, nullptr, true},
  };
  std::vector<std::string> replies(std::size(cases));
  std::vector<int> linesSent(std::size(cases));
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    clients.emplace_back([&, i] {
      auto connection = TlsConnection::Open(MORVESK_TEST_PORT);
      if (!connection) return;
      connection->Send(cases[i].sent);
      // The server ends the request; 60 lines would be far beyond its limit.
      while (cases[i].slowly && linesSent[i] < 60 && connection->Send("X-Slow: 1\r\n")) {
        ++linesSent[i];
        std::this_thread::sleep_for(1s);
      }
      replies[i] = connection->ReadUntilClosed();
    });
  }
  EXPECT_EQ(RunItem("1"), kItemOneDone) << "while the hostile requests are pending";
  for (auto& client : clients) client.join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].status) {
      EXPECT_TRUE(replies[i].starts_with(cases[i].status)) << cases[i].what << ": " << replies[i];
    } else {
      EXPECT_EQ(replies[i].find(" 200 "), std::string::npos) << cases[i].what;
    }
    EXPECT_LT(linesSent[i], 60) << cases[i].what;
  }
  // Nothing of them reached an instance: only the four posts of the good run.
  EXPECT_EQ(Count(Contents(layout.WorkDir() / "instance-1.log") +
                      Contents(layout.WorkDir() / "instance-2.log"),
                  "POST /morvesk/main.php"),
            4u);
  EXPECT_EQ(RunItem("1"), kItemOneDone) << "afterwards";
}

// Headers are cut at nginx's limit for the whole header (see above); a body
// that keeps trickling in holds its connection as long as it comes, so the
// slow clients here send a body byte now and then.
TEST_F(DeployTest, AThousandSlowClientsDoNotStopNormalRuns) {
  ServedLayout layout(area_);
  ASSERT_TRUE(layout.Serving());
  std::vector<std::unique_ptr<TlsConnection>> slow;
  const auto trickle = [&slow] {
    return std::count_if(slow.begin(), slow.end(),
                         [](auto& connection) { return connection->Send("a"); });
  };
  for (int i = 0; i < 1000; ++i) {
    auto connection = TlsConnection::Open(MORVESK_TEST_PORT);
    ASSERT_TRUE(connection) << "connection " << i;
    ASSERT_TRUE(connection->Send(
        "POST /morvesk/main.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n"));
    slow.push_back(std::move(connection));
    if (i % 100 == 99) trickle();
  }
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(RunItem("1"), kItemOneDone) << "run " << run;
    EXPECT_EQ(trickle(), 1000) << "the slow clients were meant to stay connected meanwhile";
  }
}

TEST_F(DeployTest, RunsContinueThroughTheOtherInstanceWhenOneIsKilled) {
  ServedLayout layout(area_);
  ASSERT_TRUE(layout.Serving());
  const pid_t victim = layout.InstancePid(1);
  ASSERT_GT(victim, 0);
  std::atomic<bool> stopBefore = false;
  LoadRun before(3, stopBefore);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(kill(victim, SIGKILL), 0);
  stopBefore = true;
  std::atomic<bool> stopAfter = false;
  LoadRun after(3, stopAfter);
  std::this_thread::sleep_for(2s);
  stopAfter = true;
  before.Join();
  after.Join();
  EXPECT_GT(after.Runs(), 3);
  // Every protocol request may be repeated, so nginx gives a post that met
  // the dead instance to the other one.
  EXPECT_EQ(after.Failures(), std::vector<std::string>{});
  // Only a reply the instance was writing when it died is lost: nginx had
  // begun answering it. That is one run in flight at most, one a thread.
  EXPECT_LE(before.Failures().size(), 3u);

  // serve.sh starts it again on its port; nginx takes it back by itself.
  const fs::path log = layout.WorkDir() / "instance-1.log";
  for (int i = 0; i < 100 && Count(Contents(log), "listening on") < 2; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(Count(Contents(log), "listening on"), 2u) << Contents(log);
  EXPECT_NE(layout.InstancePid(1), victim);
  const auto restarted = [&] {
    const std::string text = Contents(log);
    return text.find("POST", text.rfind("listening on")) != std::string::npos;
  };
  for (int run = 0; run < 40 && !restarted(); ++run) {
    ASSERT_EQ(RunItem("1"), kItemOneDone) << "run " << run;
    if (run % 4 == 3) std::this_thread::sleep_for(500ms);  // past nginx's pause for a failed peer
  }
  EXPECT_TRUE(restarted()) << Contents(log);
}

// Resumes a stopped process however the test ends, so that the layout can stop.
struct Resume {
  pid_t pid;
  ~Resume() { kill(pid, SIGCONT); }
};

// An instance alive but not answering: nginx gives up on it well before the
// program gives up on nginx, and passes the post to the other instance.
TEST_F(DeployTest, RunsCompleteThroughTheOtherInstanceWhileOneHangs) {
  ServedLayout layout(LayoutOptions{{area_}, 2, {"--instance-timeout", "2s"}});
  ASSERT_TRUE(layout.Serving());
  const pid_t hung = layout.InstancePid(1);
  ASSERT_GT(hung, 0);
  ASSERT_EQ(kill(hung, SIGSTOP), 0);
  Resume resume{hung};
  std::vector<std::string> screens(6);
  std::vector<std::thread> runs;
  for (std::string& screen : screens) runs.emplace_back([&screen] { screen = RunItem("1"); });
  for (std::thread& run : runs) run.join();
  for (const std::string& screen : screens) EXPECT_EQ(screen, kItemOneDone);
  EXPECT_EQ(Count(Contents(layout.WorkDir() / "instance-2.log"), "POST /morvesk/main.php"), 24u)
      << "every post of the six runs";
  EXPECT_NE(Contents(layout.WorkDir() / "nginx-error.log").find("upstream timed out"),
            std::string::npos);
}

// nginx's workers reach the instances through their group; nobody else may.
TEST_F(DeployTest, TheInstancesSocketsAreOpenToNginxsWorkersAlone) {
  ServedLayout layout(area_);
  ASSERT_TRUE(layout.Serving());
  const group* workers = geteuid() == 0 ? getgrnam("www-data") : getgrgid(getgid());
  ASSERT_NE(workers, nullptr);
  for (int n = 1; n <= 2; ++n) {
    const fs::path socket = layout.WorkDir() / ("instance-" + std::to_string(n) + ".sock");
    struct stat info {};
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0) << socket;
    EXPECT_EQ(info.st_mode & 07777, 0660u) << socket;
    EXPECT_EQ(info.st_uid, geteuid()) << socket;
    EXPECT_EQ(info.st_gid, workers->gr_gid) << socket;
  }
  EXPECT_EQ(RunItem("1"), kItemOneDone);
}

// Instances that cannot start (a known builds file that lists no build)
// are started again and again, never given up on; meanwhile the machine's
// health check says it cannot serve, and once the file is mended the
// instances start by themselves.
TEST_F(DeployTest, InstancesThatCannotStartAreRestartedAndTheHealthCheckSaysSoMeanwhile) {
  const fs::path builds = dir_ / "known-builds";
  WriteBytes(builds, "1.0 6B9DF6F\n");
  ServedLayout layout(LayoutOptions{{area_},
                                    2,
                                    {"--known-builds", builds.string(), "--current-program-url",
                                     "https://example.org/morvesk.exe"}});
  ASSERT_TRUE(layout.Serving());
  const auto health = [] { return Get("/morvesk/health"); };
  const fs::path log = layout.WorkDir() / "instance-1.log";
  EXPECT_TRUE(health().starts_with("HTTP/1.1 200")) << health();
  EXPECT_TRUE(health().ends_with("\r\n\r\nok\n")) << health();
  const std::string answered = Contents(log) + Contents(layout.WorkDir() / "instance-2.log");
  EXPECT_GE(Count(answered, "GET /morvesk/health 200 3 can serve"), 1u) << "an instance answered";

  WriteBytes(dir_ / "known-builds.new", "# none yet\n");
  fs::rename(dir_ / "known-builds.new", builds);
  for (int n = 1; n <= 2; ++n) ASSERT_EQ(kill(layout.InstancePid(n), SIGKILL), 0);
  const auto refusedStarts = [&] { return Count(Contents(log), "morvesk-service: "); };
  EXPECT_TRUE(Eventually([&] { return refusedStarts() >= 1; })) << Contents(log);
  const std::string unhealthy = health();
  EXPECT_TRUE(unhealthy.starts_with("HTTP/1.1 503")) << unhealthy;
  EXPECT_TRUE(unhealthy.ends_with("\r\n\r\nno instance can serve\n")) << unhealthy;

  WriteBytes(dir_ / "known-builds.new", "1.0 6B9DF6F\n");
  fs::rename(dir_ / "known-builds.new", builds);
  EXPECT_TRUE(Eventually([&] { return health().starts_with("HTTP/1.1 200"); }, 20s))
      << Contents(log);
  EXPECT_EQ(Count(Contents(log), "listening on"), 2u) << Contents(log);
}

TEST_F(DeployTest, PublishingDuringRunsNeverGivesACrcMismatch) {
  ServedLayout layout(area_);
  ASSERT_TRUE(layout.Serving());
  const LoadOutcome load = PublishUnderLoad(12, 250ms);
  EXPECT_GT(load.runs, 12);
  EXPECT_EQ(load.failures, std::vector<std::string>{});
  const std::set<std::string> published = PublishedPlaylists();
  for (const std::string& playlist : load.playlists) EXPECT_TRUE(published.contains(playlist));
}

// Every file any machine's list names, on every machine with the listed CRC:
// what a program meets that reads its list on one machine and downloads from
// another. The files missing or different.
std::vector<std::string> CrossMachineMisses(const std::vector<fs::path>& machines) {
  std::vector<std::string> misses;
  for (const fs::path& listing : machines) {
    const auto list = publish::ReadCurrentList(listing);
    if (!list) misses.push_back("no list on " + listing.string());
    const auto document = nlohmann::json::parse(list.value_or("{}"));
    for (const auto& entry : document["files_list"]) {
      const std::string name = entry["name"];
      for (const fs::path& machine : machines) {
        const auto crc = filetools::crc32((machine / name).string());
        if (crc != entry["crc"].get<std::string>()) misses.push_back((machine / name).string());
      }
    }
  }
  return misses;
}

// The layout serves a mirror of the area: a second machine. A third is an
// rsync daemon's module on loopback. Publications go out from area_.
class MirroredDeployTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    fs::create_directories(daemonArea_);
    daemon_.emplace(daemonArea_, MORVESK_TEST_PORT + MORVESK_OFFSET_RSYNC_DAEMON);
    ASSERT_TRUE(daemon_->Running());
    mirrors_ = {mirror_.string(), daemon_->Url()};
    ASSERT_EQ(Publish(area_, std::nullopt, mirrors_), "");
  }

  fs::path mirror_ = dir_ / "mirror";
  fs::path daemonArea_ = dir_ / "daemon-area";
  std::optional<RsyncDaemon> daemon_;
  std::vector<std::string> mirrors_;
};

TEST_F(MirroredDeployTest, PublishingToMirrorsEverySecondUnderLoadGivesNoMismatchOnAnyMachine) {
  ServedLayout layout(mirror_);
  ASSERT_TRUE(layout.Serving());
  std::atomic<bool> stop = false;
  std::vector<std::string> misses;
  int checks = 0;
  std::thread checker([&] {
    for (; !stop; ++checks) {
      for (std::string& miss : CrossMachineMisses({area_, mirror_, daemonArea_})) {
        misses.push_back(std::move(miss));
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  const LoadOutcome load = PublishUnderLoad(10, 1s, mirrors_);
  stop = true;
  checker.join();
  EXPECT_GT(load.runs, 10);
  EXPECT_GT(checks, 10);
  EXPECT_EQ(load.failures, std::vector<std::string>{});
  EXPECT_EQ(misses, std::vector<std::string>{});
  const std::set<std::string> published = PublishedPlaylists();
  for (const std::string& playlist : load.playlists) EXPECT_TRUE(published.contains(playlist));
  EXPECT_EQ(load.playlists.size(), 2u) << "runs saw both publications";
}

TEST_F(MirroredDeployTest, AMirrorDownDuringAPublicationLeavesEveryMachineServingAsBefore) {
  ServedLayout layout(mirror_);
  ASSERT_TRUE(layout.Serving());
  std::string before;
  ASSERT_EQ(RunItem("1", &before), kItemOneDone);
  const auto serving = publish::CurrentGeneration(area_);
  ASSERT_TRUE(serving);

  daemon_->Stop();
  const std::string error = Publish(area_, ChangedSample(), mirrors_);
  EXPECT_TRUE(error.starts_with("morvesk-service: not published: mirror " + mirrors_.back() + ": "))
      << error;
  // The generation made for it is gone again, wherever it went.
  const std::string named = "no machine switched to ";
  const std::size_t at = error.rfind(named);
  ASSERT_NE(at, std::string::npos) << error;
  const std::string made = error.substr(at + named.size(), serving->size());
  EXPECT_TRUE(error.ends_with(named + made + ", " + *serving + " keeps serving\n")) << error;
  for (const fs::path& machine : {area_, mirror_, daemonArea_}) {
    EXPECT_FALSE(fs::exists(machine / made)) << machine;
  }
  std::string after;
  EXPECT_EQ(RunItem("1", &after), kItemOneDone);
  EXPECT_EQ(after, before);
  for (const fs::path& machine : {area_, mirror_, daemonArea_}) {
    EXPECT_EQ(publish::CurrentGeneration(machine), serving) << machine;
  }
}

}  // namespace
}  // namespace morvesk::test
