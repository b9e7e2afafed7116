// Publishing to more than one machine through the real morvesk-service and
// rsync: two mirrors in local folders and one behind an rsync daemon on
// loopback. Every machine must hold the same generation under one name
// before any list switches, and a mirror that fails must stop every switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "publisher/publish/generations.h"
#include "tests/publish/mount_namespace.h"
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

// Bytes rsync cannot send in fewer.
std::string RandomBytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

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
       << "for arg; do\n  case $arg in */.incoming-*) kind=served ;; */current-list.json) "
          "kind=list ;; "
       << "esac\ndone\n"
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
  // What each mirror serves is read first; then copies everywhere, the
  // mirrors' lists one by one, the primary's last (it switched between the
  // two blocks), then the retired are tidied.
  EXPECT_EQ(calls,
            "served OLD OLD OLD OLD\n"
            "served OLD OLD OLD OLD\n"
            "served OLD OLD OLD OLD\n"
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
    std::map<fs::path, std::set<std::string>> entries;
    for (const fs::path& machine : Machines()) {
      lists[machine] = Contents(machine / publish::kCurrentListName);
      entries[machine] = Entries(machine);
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
      // The failed generation went wherever it had been copied to.
      EXPECT_EQ(Entries(machine), entries[machine]) << c.what << ": " << machine;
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
  EXPECT_NE(result.err.find("mirror " + mirror + ": cannot read which generation it serves"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Listed(primary_), current);
  EXPECT_EQ(Listed(mirrorOne_), current);
  const std::string called = Contents(dir_ / "ssh.args");
  EXPECT_NE(called.find("-o BatchMode=yes -o ConnectTimeout=20 127.0.2.1 rsync --server"),
            std::string::npos)
      << called;
}

// A mirror that takes a kibibyte a second never stalls long enough for
// rsync's own limit: the publication's deadline ends it, and a publisher that
// waits for the area meanwhile gives up at its own and names the holder.
TEST_F(ReplicateTest, ATricklingMirrorEndsAtTheDeadlineAndAPublisherKeptWaitingNamesTheHolder) {
  const std::vector<std::string> mirrors = {mirrorOne_.string(), mirrorTwo_.string()};
  ASSERT_EQ(Service("publish", mirrors, {source_.string()}).status, 0);
  const std::string serving = Listed(primary_);
  std::map<fs::path, std::set<std::string>> entries;
  for (const fs::path& machine : {primary_, mirrorOne_, mirrorTwo_}) {
    entries[machine] = Entries(machine);
  }
  WriteBytes(source_ / "content.rar", RandomBytes(256 * 1024));
  const auto slowed = RsyncWrapper("case \"$*\" in *" + mirrorTwo_.string() + "*) exec " +
                                   kRealRsync + " --bwlimit=1 \"$@\" ;; esac\n");
  ProgramResult trickled;
  std::thread publisher([&] {
    trickled = Service("publish", mirrors, {"--deadline-seconds", "4", source_.string()}, slowed);
  });
  const fs::path lock = primary_ / ".publish.lock";
  std::string holder;
  for (int i = 0; i < 500 && holder.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    holder = Contents(lock);
  }
  const ProgramResult waited =
      Service("publish", {}, {"--deadline-seconds", "1", source_.string()});
  publisher.join();

  EXPECT_NE(holder.find(std::string(": ") + MORVESK_SERVICE_BINARY + " publish --area " +
                        primary_.string() + " --mirror"),
            std::string::npos)
      << holder;
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(waited.err, "morvesk-service: the area " + primary_.string() +
                            " is locked by another publisher (" + holder +
                            "); gave up waiting at the deadline of 1 s\n");
  EXPECT_FALSE(trickled.timedOut);
  EXPECT_EQ(trickled.status, 1);
  EXPECT_TRUE(trickled.err.starts_with("morvesk-service: not published: mirror " +
                                       mirrorTwo_.string() +
                                       ": cannot copy the generations: rsync was stopped at the "
                                       "deadline of 4 s"))
      << trickled.err;
  EXPECT_NE(trickled.err.find("; no machine switched to g-"), std::string::npos) << trickled.err;
  for (const fs::path& machine : {primary_, mirrorOne_, mirrorTwo_}) {
    EXPECT_EQ(Listed(machine), serving) << machine;
    EXPECT_EQ(Entries(machine), entries[machine]) << machine;
  }
  EXPECT_EQ(Contents(lock), "") << "the lock names nobody once it is let go";
}

// The primary's own switch fails after every mirror switched (its list
// became immutable in between): the mirrors go back to its list. A mirror
// that cannot is named with what each machine serves, and the next
// publication puts every machine on one generation again.
TEST_F(ReplicateTest, WhenThePrimaryCannotSwitchTheMirrorsAreSwitchedBack) {
  WriteBytes(dir_ / "probe", "");
  if (RunProgram("/usr/bin/chattr", {"+i", (dir_ / "probe").string()}, ".", "", 10).status != 0) {
    GTEST_SKIP() << "chattr +i does not work on " << dir_.Path();
  }
  RunProgram("/usr/bin/chattr", {"-i", (dir_ / "probe").string()}, ".", "", 10);
  const std::vector<std::string> mirrors = {mirrorOne_.string(), mirrorTwo_.string()};
  ASSERT_EQ(Service("publish", mirrors, {source_.string()}).status, 0);
  const std::string serving = Listed(primary_);
  const fs::path list = primary_ / publish::kCurrentListName;
  const fs::path stopped = dir_ / "mirror-1-stopped";
  WriteBytes(source_ / "content.rar", "a new archive");
  for (const bool oneAnswers : {true, false}) {
    fs::remove(stopped);
    const auto env = RsyncWrapper(
        "last=; for a; do last=$a; done\n"
        "if [ -e '" +
        stopped.string() + "' ] && [ \"$last\" = '" + mirrorOne_.string() +
        "/' ]; then\n  echo 'connection unexpectedly closed' >&2; exit 12\nfi\n" + kRealRsync +
        " \"$@\" || exit\n"
        "case \" $* \" in *'/.current-list-'*'/current-list.json " +
        mirrorTwo_.string() + "/ '*)\n  chattr +i '" + list.string() + "'" +
        (oneAnswers ? "" : " && touch '" + stopped.string() + "'") + " ;;\nesac\nexit 0\n");
    const ProgramResult result = Service("publish", mirrors, {source_.string()}, env);
    RunProgram("/usr/bin/chattr", {"-i", list.string()}, ".", "", 10);

    EXPECT_EQ(result.status, 1);
    const std::string switchFailed = "morvesk-service: not published: cannot switch the list of " +
                                     primary_.string() + ": Operation not permitted; ";
    ASSERT_TRUE(result.err.starts_with(switchFailed)) << result.err;
    const std::string rest = result.err.substr(switchFailed.size());
    if (oneAnswers) {
      const std::string next = rest.substr(rest.find("g-"), serving.size());
      EXPECT_EQ(rest, "no machine switched to " + next + ", " + serving + " keeps serving\n");
      for (const fs::path& machine : {primary_, mirrorOne_, mirrorTwo_}) {
        EXPECT_EQ(Listed(machine), serving) << machine;
        EXPECT_FALSE(fs::exists(machine / next)) << machine;
      }
    } else {
      const std::string next = Listed(mirrorOne_);
      EXPECT_NE(next, serving);
      EXPECT_EQ(rest, "machines now serve different generations: the primary serves " + serving +
                          ", mirror " + mirrorOne_.string() + " serves " + next + ", mirror " +
                          mirrorTwo_.string() + " serves " + serving +
                          " (not switched back: mirror " + mirrorOne_.string() +
                          ": cannot switch the list: rsync exit status 12: connection "
                          "unexpectedly closed); publish again once every mirror answers\n");
      EXPECT_EQ(Listed(primary_), serving);
      EXPECT_EQ(Listed(mirrorTwo_), serving);
      EXPECT_TRUE(fs::exists(mirrorOne_ / next)) << "mirror-1 serves it";
    }
  }
  const ProgramResult again = Service("publish", mirrors, {source_.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string next = Listed(primary_);
  for (const fs::path& machine : {primary_, mirrorOne_, mirrorTwo_}) {
    EXPECT_EQ(Listed(machine), next) << machine;
    EXPECT_EQ(publish::GenerationsOldestFirst(machine), (std::vector<std::string>{serving, next}))
        << machine;
  }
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

// Faults that need mounts of their own (a small tmpfs for a full disk, a
// folder turned read-only), made in a private mount namespace; the
// publications run there too.
class PublicationFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!namespace_.Refusal().empty()) GTEST_SKIP() << namespace_.Refusal();
    WriteBytes(source_ / "content.m3u", "#EXTM3U\n");
    WriteBytes(source_ / "rar.exe", "archiver");
    for (const fs::path& area : {primary_, mirrorOne_}) fs::create_directories(area);
  }

  ProgramResult Publish(const std::vector<std::string>& mirrors,
                        const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {"publish", "--area", primary_.string()};
    for (const std::string& mirror : mirrors) args.insert(args.end(), {"--mirror", mirror});
    args.push_back(source_.string());
    return namespace_.Run(MORVESK_SERVICE_BINARY, args, env);
  }
  // A publication that must go through; its generation.
  std::string Published(const std::vector<std::string>& mirrors) {
    const ProgramResult result = Publish(mirrors);
    EXPECT_EQ(result.status, 0) << result.err;
    return Listed(In(primary_));
  }
  fs::path In(const fs::path& path) const { return namespace_.Inside(path); }
  // Fills the disk of area with a file, up to the last free bytes.
  void Fill(const fs::path& area, std::uintmax_t free) {
    const std::uintmax_t available = fs::space(In(area)).available;
    ASSERT_GT(available, free);
    WriteBytes(In(area / "filler"), std::string(available - free, 'x'));
  }

  TempDir dir_;
  fs::path source_ = dir_ / "source";
  fs::path primary_ = dir_ / "primary";
  fs::path mirrorOne_ = dir_ / "mirror-1";
  MountNamespace namespace_;
};

TEST_F(PublicationFaultTest, AFullDiskOnEitherMachineRecoversWithoutHandEdits) {
  for (const fs::path& area : {primary_, mirrorOne_}) {
    ASSERT_TRUE(namespace_.Mount({"-t", "tmpfs", "-o", "size=1m", "tmpfs", area.string()}));
  }
  const std::vector<std::string> mirrors = {mirrorOne_.string()};
  WriteBytes(source_ / "content.rar", RandomBytes(300 * 1024));
  const std::string first = Published(mirrors);
  const std::string second = Published(mirrors);

  // The primary's disk is full: each try fails and leaves the area as it was.
  Fill(primary_, 100 * 1024);
  std::set<std::string> before = Entries(In(primary_));
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ProgramResult result = Publish(mirrors);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    EXPECT_EQ(Entries(In(primary_)), before) << attempt;
  }
  // Once the oldest generation is past its grace, its room comes back before the copy.
  fs::last_write_time(In(primary_ / first), fs::file_time_type::clock::now() - 20min);
  const std::string third = Published(mirrors);
  EXPECT_EQ(
      Entries(In(primary_)),
      (std::set<std::string>{second, third, "filler", publish::kCurrentListName, ".publish.lock"}));
  EXPECT_EQ(Entries(In(mirrorOne_)),
            (std::set<std::string>{second, third, publish::kCurrentListName}));

  // The mirror's disk is full: nothing of the new generation stays on either.
  fs::remove(In(primary_ / "filler"));
  Fill(mirrorOne_, 100 * 1024);
  before = Entries(In(primary_));
  const std::set<std::string> mirrored = Entries(In(mirrorOne_));
  const ProgramResult result = Publish(mirrors);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.err.starts_with("morvesk-service: not published: mirror " +
                                     mirrorOne_.string() + ": cannot copy the generations: "))
      << result.err;
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
  EXPECT_EQ(Entries(In(primary_)), before);
  EXPECT_EQ(Entries(In(mirrorOne_)), mirrored);
  EXPECT_EQ(Listed(In(mirrorOne_)), third);

  // Room again: the next publication goes through.
  fs::remove(In(mirrorOne_ / "filler"));
  const std::string fourth = Published(mirrors);
  EXPECT_EQ(Listed(In(mirrorOne_)), fourth);
}

// rsync says what failed for the area and every folder it could not make;
// its first line names the path and the operation, and must not be cut away.
TEST_F(PublicationFaultTest, AReadOnlyMirrorIsReportedWithThePathAndTheOperationThatFailed) {
  WriteBytes(source_ / "content.rar", "archive");
  for (int i = 0; i < 3; ++i) Published({});
  ASSERT_TRUE(namespace_.Mount({"--bind", mirrorOne_.string(), mirrorOne_.string()}));
  ASSERT_TRUE(namespace_.Mount({"-o", "remount,bind,ro", mirrorOne_.string()}));
  const ProgramResult result = Publish({mirrorOne_.string()});
  EXPECT_EQ(result.status, 1);
  const std::string copyFailed = "morvesk-service: not published: mirror " + mirrorOne_.string() +
                                 ": cannot copy the generations: rsync exit status 23: ";
  ASSERT_TRUE(result.err.starts_with(copyFailed)) << result.err;
  // rsync's first line whole, its last after it.
  const std::string said = result.err.substr(copyFailed.size());
  const std::string first = said.substr(0, said.find(" ... "));
  EXPECT_TRUE(first.starts_with("rsync: [generator] ")) << said;
  EXPECT_NE(first.find(" \"" + mirrorOne_.string() + "/"), std::string::npos) << said;
  EXPECT_TRUE(first.ends_with(": Read-only file system (30)")) << said;
  EXPECT_TRUE(said.substr(first.size()).starts_with(" ... rsync error: ")) << said;
}

}  // namespace
}  // namespace morvesk::test
