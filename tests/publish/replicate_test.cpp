// Publishing to more than one machine through the real morvesk-service and
// rsync: two mirrors in local folders and one behind an rsync daemon on
// loopback. Every machine must hold the same generation under one name
// before any list switches, and a mirror that fails must stop every switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "publisher/publish/generations.h"
#include "tests/support/process.h"
#include "tests/support/service.h"
#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDaemonPort = MORVESK_TEST_PORT + MORVESK_OFFSET_RSYNC_DAEMON;
constexpr char kRealRsync[] = "/usr/bin/rsync";

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Every file below folder with its bytes and mode, by relative path.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const auto mode = static_cast<unsigned>(entry.status().permissions() & fs::perms::all);
    files[fs::relative(entry.path(), folder).string()] =
        std::to_string(mode) + ":" + Contents(entry.path());
  }
  return files;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;)
    text.replace(at, from.size(), to);
  return text;
}

std::set<std::string> operator-(std::set<std::string> names, const std::set<std::string>& less) {
  for (const std::string& name : less) names.erase(name);
  return names;
}

std::string Listed(const fs::path& area) { return publish::CurrentGeneration(area).value_or("-"); }

class ReplicateTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(source_ / "content.m3u", "#EXTM3U\n#EXTINF:-1,Первый\nhttp://example.com/1\n");
    WriteBytes(source_ / "content.rar", "archive");
    WriteBytes(source_ / "rar.exe", "archiver");
    fs::create_directories(daemonArea_);
    daemon_.emplace(daemonArea_, kDaemonPort);
    ASSERT_TRUE(daemon_->Running());
  }

  std::vector<std::string> Mirrors() const {
    return {mirrorOne_.string(), mirrorTwo_.string() + "/", daemon_->Url()};
  }
  // The areas of every machine, the primary first, the mirrors in order.
  std::vector<fs::path> Machines() const { return {primary_, mirrorOne_, mirrorTwo_, daemonArea_}; }

  ProgramResult Service(const std::string& command, const std::vector<std::string>& mirrors,
                        const std::vector<std::string>& tail = {},
                        const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {command, "--area", primary_.string()};
    for (const std::string& mirror : mirrors) args.insert(args.end(), {"--mirror", mirror});
    args.insert(args.end(), tail.begin(), tail.end());
    return RunProgram(MORVESK_SERVICE_BINARY, args, dir_.Path().string(), "", 120, env);
  }
  // A publication of source_ to every machine; its generation, or "" after
  // failing the test.
  std::string Publish(std::vector<std::string> options = {}) {
    options.push_back(source_.string());
    const ProgramResult result = Service("publish", Mirrors(), options);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string generation = Listed(primary_);
    EXPECT_EQ(result.out, "published " + generation + "\n");
    return result.status == 0 ? generation : "";
  }

  // An environment whose rsync runs script (shell) first, then the real one.
  std::vector<std::string> RsyncWrapper(const std::string& script) {
    fs::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "rsync") << "#!/bin/sh\n"
                                          << script << "exec " << kRealRsync << " \"$@\"\n";
    fs::permissions(dir_ / "bin" / "rsync", fs::perms::owner_all);
    return {"PATH=" + (dir_ / "bin").string() + ":" + std::getenv("PATH")};
  }

  TempDir dir_;
  fs::path source_ = dir_ / "source";
  fs::path primary_ = dir_ / "primary";
  fs::path mirrorOne_ = dir_ / "mirror-1";
  fs::path mirrorTwo_ = dir_ / "mirror-2";
  fs::path daemonArea_ = dir_ / "mirror-3";
  std::optional<RsyncDaemon> daemon_;
};

TEST_F(ReplicateTest, EveryMachineHoldsTheGenerationUnderOneNameBeforeAnyListSwitches) {
  const std::string previous = Publish();
  // rsync as the service finds it: first notes what every machine lists.
  const fs::path log = dir_ / "calls.log";
  std::ostringstream note;
  note << "kind=generations\n"
       << "for arg; do case $arg in */current-list.json) kind=list ;; esac; done\n"
       << "line=$kind\nfor area in";
  for (const fs::path& machine : Machines()) note << " '" << machine.string() << "'";
  note << "; do\n  g=$(sed -n 's|^.*\"name\": \"\\(g-[^/]*\\)/.*$|\\1|p' "
       << "\"$area/current-list.json\" 2>/dev/null)\n  line=\"$line ${g:--}\"\ndone\n"
       << "echo \"$line\" >>'" << log.string() << "'\n";
  WriteBytes(source_ / "content.rar", "a new archive");

  const ProgramResult result =
      Service("publish", Mirrors(), {source_.string()}, RsyncWrapper(note.str()));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string next = Listed(primary_);
  ASSERT_NE(next, previous);
  const std::string calls = Replaced(Replaced(Contents(log), previous, "OLD"), next, "NEW");
  // Copies everywhere, then the mirrors' lists one by one, the primary's
  // last (it switched between the two blocks), then the retired are tidied.
  EXPECT_EQ(calls,
            "generations OLD OLD OLD OLD\n"
            "generations OLD OLD OLD OLD\n"
            "generations OLD OLD OLD OLD\n"
            "list OLD OLD OLD OLD\n"
            "list OLD NEW OLD OLD\n"
            "list OLD NEW NEW OLD\n"
            "generations NEW NEW NEW NEW\n"
            "generations NEW NEW NEW NEW\n"
            "generations NEW NEW NEW NEW\n");

  // The same name and bytes everywhere, read-only; nothing else travelled.
  auto expected = Tree(primary_);
  ASSERT_EQ(expected.erase(".publish.lock"), 1u);
  for (const fs::path& mirror : {mirrorOne_, mirrorTwo_, daemonArea_}) {
    EXPECT_EQ(Entries(mirror), (std::set<std::string>{previous, next, publish::kCurrentListName}))
        << mirror;
    EXPECT_EQ(Tree(mirror), expected) << mirror;
  }
  EXPECT_EQ(expected.at(next + "/rar.exe"), "292:archiver") << "0444 is 292";
}

TEST_F(ReplicateTest, AMirrorThatFailsStopsTheSwitchOnEveryMachine) {
  const std::string serving = Publish();
  // A machine whose list cannot be replaced: it fails after the others switched.
  const fs::path broken = dir_ / "broken";
  fs::create_directories(broken / publish::kCurrentListName / "in-the-way");
  const struct {
    const char* what;
    bool daemonDown;
    std::vector<std::string> mirrors;  // "daemon" stands for the daemon's address
    std::string failing;
  } cases[] = {
      {"the daemon's machine is down", true, {mirrorOne_.string(), "daemon"}, "daemon"},
      {"the first mirror is down", true, {"daemon", mirrorOne_.string()}, "daemon"},
      {"the last mirror fails to switch",
       false,
       {mirrorOne_.string(), mirrorTwo_.string(), broken.string()},
       broken.string()},
  };
  WriteBytes(source_ / "content.rar", "a new archive");
  for (const auto& c : cases) {
    daemon_->Stop();
    if (!c.daemonDown) daemon_.emplace(daemonArea_, kDaemonPort);
    const std::string daemon = "rsync://127.0.0.1:" + std::to_string(kDaemonPort) + "/area";
    std::vector<std::string> mirrors = c.mirrors;
    for (std::string& mirror : mirrors) mirror = mirror == "daemon" ? daemon : mirror;
    const std::string failing = c.failing == "daemon" ? daemon : c.failing;
    std::map<fs::path, std::string> lists;
    for (const fs::path& machine : Machines()) {
      lists[machine] = Contents(machine / publish::kCurrentListName);
    }

    const ProgramResult result = Service("publish", mirrors, {source_.string()});
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.out, "") << c.what;
    EXPECT_TRUE(result.err.starts_with("morvesk-service: not published: mirror " + failing + ": "))
        << c.what << ": " << result.err;
    EXPECT_NE(result.err.find(", " + serving + " keeps serving\n"), std::string::npos)
        << c.what << ": " << result.err;
    for (const fs::path& machine : Machines()) {
      EXPECT_EQ(Contents(machine / publish::kCurrentListName), lists[machine])
          << c.what << ": " << machine;
      EXPECT_EQ(Listed(machine), serving) << c.what << ": " << machine;
      EXPECT_TRUE(fs::exists(machine / serving)) << c.what << ": " << machine;
    }
  }
  // Once every machine answers, the next publication goes through.
  daemon_.emplace(daemonArea_, kDaemonPort);
  const std::string next = Publish();
  for (const fs::path& machine : Machines()) EXPECT_EQ(Listed(machine), next) << machine;
}

// Switched everywhere, then a mirror stops answering before its retired
// generations are removed: published all the same, with a warning.
TEST_F(ReplicateTest, AMirrorThatCannotBeTidiedAfterTheSwitchIsOnlyAWarning) {
  Publish();
  const auto env = RsyncWrapper(
      "case \" $* \" in *\" --delete \"*) echo 'connection unexpectedly closed' >&2; exit 12 ;; "
      "esac\n");
  const ProgramResult result = Service("publish", Mirrors(), {source_.string()}, env);
  EXPECT_EQ(result.status, 0);
  const std::string next = Listed(primary_);
  EXPECT_EQ(result.out, "published " + next + "\n");
  std::string warning = "morvesk-service: ";
  for (const std::string& mirror : Mirrors()) {
    warning += "mirror " + mirror +
               ": cannot remove retired generations: rsync exit status 12: connection "
               "unexpectedly closed; ";
  }
  warning.replace(warning.size() - 2, 2, "\n");
  EXPECT_EQ(result.err, warning);
  for (const fs::path& machine : Machines()) EXPECT_EQ(Listed(machine), next) << machine;
}

TEST_F(ReplicateTest, RetiredGenerationsLeaveEveryMachineAfterTheGracePeriod) {
  const std::string first = Publish();
  const std::string second = Publish();
  // The primary keeps the time a generation retired as its folder's time.
  fs::last_write_time(primary_ / first, fs::file_time_type::clock::now() - 20min);
  const std::string third = Publish();
  for (const fs::path& machine : Machines()) {
    EXPECT_EQ(Entries(machine) - std::set<std::string>{".publish.lock"},
              (std::set<std::string>{second, third, publish::kCurrentListName}))
        << machine;
  }
  const std::string fourth = Publish({"--grace-seconds", "0"});
  for (const fs::path& machine : Machines()) {
    EXPECT_EQ(Entries(machine) - std::set<std::string>{".publish.lock"},
              (std::set<std::string>{fourth, publish::kCurrentListName}))
        << machine;
  }
}

TEST_F(ReplicateTest, ReplicateBringsANewOrStaleMachineUpToDate) {
  ProgramResult result = Service("publish", {mirrorOne_.string()}, {source_.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  WriteBytes(source_ / "content.rar", "a new archive");
  result = Service("publish", {mirrorOne_.string()}, {source_.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // mirror-1 missed a publication's tidying and a list, and was cut off in
  // transfers; mirror-2 and the daemon's are new.
  fs::create_directories(mirrorOne_ / "g-0000000000-20000101T000000Z");
  WriteBytes(mirrorOne_ / publish::kCurrentListName, "{\"files_list\": []}");
  // Left by rsync runs that were cut off: a list's and a file's temporary names.
  WriteBytes(mirrorOne_ / ".current-list.json.Ab12Cd", "{");
  WriteBytes(mirrorOne_ / Listed(primary_) / ".rar.exe.Xy34Zw", "arch");

  result = Service("replicate", Mirrors());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "replicated " + Listed(primary_) + "\n");
  auto expected = Tree(primary_);
  expected.erase(".publish.lock");
  for (const fs::path& mirror : {mirrorOne_, mirrorTwo_, daemonArea_}) {
    EXPECT_EQ(Tree(mirror), expected) << mirror;
    EXPECT_EQ(Entries(mirror), Entries(primary_) - std::set<std::string>{".publish.lock"});
  }

  daemon_->Stop();
  result = Service("replicate", Mirrors());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("morvesk-service: mirror " + Mirrors().back() + ": "))
      << result.err;
}

// ssh never asks on the publisher's terminal (that would hold the area's
// lock until someone answers) and gives up connecting in bounded time; a
// machine it cannot reach stops the publication everywhere.
TEST_F(ReplicateTest, AMirrorOverSshIsNeverAskedInteractivelyAndOneUnreachableSwitchesNoMachine) {
  const std::string current = Publish();
  // ssh as rsync finds it: notes how it was called, then fails as ssh does
  // when the host does not answer. Nothing leaves the machine.
  fs::create_directories(dir_ / "bin");
  std::ofstream(dir_ / "bin" / "ssh")
      << "#!/bin/sh\necho \"$@\" >>" << (dir_ / "ssh.args") << "\n"
      << "echo 'ssh: connect to host 127.0.2.1 port 22: Connection timed out' >&2\nexit 255\n";
  fs::permissions(dir_ / "bin" / "ssh", fs::perms::owner_all);
  const std::string mirror = "127.0.2.1:/srv/morvesk/area";
  const ProgramResult result =
      Service("publish", {mirrorOne_.string(), mirror}, {source_.string()},
              {"PATH=" + (dir_ / "bin").string() + ":" + std::getenv("PATH")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("mirror " + mirror + ": cannot copy the generations"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Listed(primary_), current);
  EXPECT_EQ(Listed(mirrorOne_), current);
  const std::string called = Contents(dir_ / "ssh.args");
  EXPECT_NE(called.find("-o BatchMode=yes -o ConnectTimeout=20 127.0.2.1 rsync --server"),
            std::string::npos)
      << called;
}

TEST_F(ReplicateTest, DestinationsThatCouldPassForOptionsOrAreTheAreaAreRefusedBeforeAnything) {
  // Loopback hosts only: a destination let through by mistake goes nowhere.
  const struct {
    std::string mirror;
    const char* says;
  } cases[] = {
      {"-e sh -c touch${IFS}/tmp/x", "could be taken for an option"},
      {"--rsh=sh", "could be taken for an option"},
      {"user@-oProxyCommand=sh:area", "could be taken for an option"},
      {"-l@127.0.0.1:area", "could be taken for an option"},
      {"127.0.0.1:--delete", "could be taken for an option"},
      {"rsync://-x/area", "could be taken for an option"},
      {"127.0.0.1::-x", "could be taken for an option"},
      {"127.0.0.1:", "names no folder after the host"},
      {"rsync://127.0.0.1", "names no folder after the host"},
      {"127.0.0.1:area\n-e", "holds a control character"},
      {"", "a mirror needs a destination"},
      {(dir_ / "." / "primary").string(), "is the area itself"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"publish", "replicate"}) {
      std::vector<std::string> tail;
      if (std::string(command) == "publish") tail.push_back(source_.string());
      const ProgramResult result = Service(command, {mirrorOne_.string(), c.mirror}, tail);
      EXPECT_EQ(result.status, 1) << c.mirror;
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
      EXPECT_FALSE(fs::exists(primary_)) << c.mirror;
      EXPECT_FALSE(fs::exists(mirrorOne_)) << c.mirror;
    }
  }
}

}  // namespace
}  // namespace morvesk::test
