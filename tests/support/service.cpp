#include "tests/support/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "settings.h"

extern char** environ;

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListening = "morvesk-service listening on https://";
constexpr std::string_view kListeningFastCgi = "morvesk-service listening on fastcgi:";
// Only a guard against a service that never comes up or never stops.
constexpr auto kPatience = std::chrono::seconds(30);

std::vector<std::string> ServiceArguments(const fs::path& filesDir, const ServiceOptions& options,
                                          const fs::path& keyFile) {
  const fs::path certs = MORVESK_TEST_CERT_DIR;
  std::vector<std::string> args = options.runUnder;
  args.insert(args.end(), {MORVESK_SERVICE_BINARY, "--protect-key-file", keyFile.string(),
                           "--files", filesDir.string()});
  if (options.fastcgiSocket) {
    args.insert(args.end(), {"--fastcgi", options.fastcgiSocket->string()});
  } else {
    args.insert(args.end(), {"--listen", "127.0.0.1", "--port", std::to_string(options.port),
                             "--cert", (certs / (options.certName + ".pem")).string(), "--key",
                             (certs / (options.certName + ".key")).string()});
  }
  if (options.listFile) {
    args.push_back("--list");
    args.push_back(options.listFile->string());
  }
  if (options.knownBuilds) {
    args.insert(args.end(), {"--known-builds", options.knownBuilds->string(),
                             "--current-program-url", options.currentProgramUrl});
  }
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  return args;
}

// Starts program with standard output and error going to logFile; -1 when it
// could not be started.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& logFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard output becomes a copy of the already opened error descriptor, so the two share one
  // file offset and do not overwrite each other's text. This action must therefore follow the
  // open.
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno. It does not search PATH, so
  // args must start with a path to the program.
  const int failure = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failure == 0 ? pid : -1;
}

// A file that cannot be opened yet gives an empty string, which the waiting code takes as nothing
// logged so far.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits until ready() holds; false when pid ends first (and is reaped) or
// patience runs out.
template <typename Ready>
bool WaitUntil(pid_t& pid, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    // The condition is tested before the process, so a line already logged counts even if the
    // process has just ended.
    if (ready()) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Once reaped, the number may be given to another process, so it is forgotten here and a
      // later stop sends no signal to it.
      pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// SIGTERM, then waits for a clean exit; fails the test (with log) otherwise.
void StopProcess(pid_t& pid, const std::string& what, const std::function<std::string()>& log) {
  if (pid < 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  // With WNOHANG a result of 0 means the child is still running; any other result ends the loop.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << what << " did not stop on SIGTERM; killed";
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is reaped. A status left by SIGKILL is not a
      // normal exit, so the check below adds a second failure that carries the log.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << what << " did not end cleanly on SIGTERM:\n" << log();
  }
  pid = -1;
}

// The port of the listening line, or 0 while there is none.
int ListeningPort(const std::string& log) {
  const std::size_t line = log.find(kListening);
  if (line == std::string::npos) return 0;
  const std::size_t colon = log.find(':', line + kListening.size());
  const std::size_t end = log.find('\n', line);
  if (colon == std::string::npos || end == std::string::npos) return 0;
  return std::atoi(log.substr(colon + 1, end - colon - 1).c_str());
}

}  // namespace

bool WriteKeyFile(const fs::path& file, std::string_view key) {
  return WriteFileWithMode(file, std::string(key) + '\n');
}

TestService::TestService(const fs::path& filesDir, const ServiceOptions& options) {
  // ADD_FAILURE does not end the test, so the constructor returns early in this state: Listening()
  // is false, and pid_ is still -1, which leaves the destructor nothing to stop.
  if (std::string_view(MORVESK_SERVICE_BINARY).empty()) {
    ADD_FAILURE() << "morvesk-service is not part of this build";
    return;
  }
  const std::string key =
      options.protectKey.empty() ? std::string(settings::ProtectKey) : options.protectKey;
  if (!WriteKeyFile(dir_ / "protect.key", key)) {
    ADD_FAILURE() << "cannot write the protection key file";
    return;
  }
  pid_ = Spawn(ServiceArguments(filesDir, options, dir_ / "protect.key"), dir_ / "service.log");
  if (pid_ < 0) {
    ADD_FAILURE() << "cannot start " << MORVESK_SERVICE_BINARY;
    return;
  }
  if (!WaitUntilListening()) ADD_FAILURE() << "the service did not start listening:\n" << Log();
}

TestService::~TestService() { Stop(); }

std::string TestService::Log() const { return ReadText(dir_ / "service.log"); }

bool TestService::WasRequested(std::string_view path) const {
  std::istringstream lines(Log());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string time, method, requested;
    // Expects time, method and path as the first three fields separated by blanks; a line with
    // fewer is passed over. The path must match in full, so a logged query string would make it
    // differ.
    if (fields >> time >> method >> requested && method == "GET" && requested == path) return true;
  }
  return false;
}

bool TestService::StopsWithin(std::chrono::milliseconds limit) {
  if (pid_ < 0) return false;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  listening_ = false;
  return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool TestService::WaitUntilListening() {
  // The log is read anew on every poll, and port_ is set as a side effect of the test. A FastCGI
  // service names no port in its line, so there port_ stays 0 although listening_ becomes true.
  return listening_ = WaitUntil(pid_, [this] {
           const std::string log = Log();
           port_ = ListeningPort(log);
           return port_ > 0 || log.find(kListeningFastCgi) != std::string::npos;
         });
}

void TestService::Stop() {
  StopProcess(pid_, "the service", [this] { return Log(); });
  port_ = 0;
  listening_ = false;
}

namespace {

// Others may enter folder and every folder above it up to the temporary
// folder, which mkdtemp made for its owner alone.
void OpenToOthers(const fs::path& folder) {
  std::error_code error;
  const fs::path top = fs::temp_directory_path(error);
  // Climbs from folder towards the root and stops below the temporary folder: for /tmp/a/area it
  // opens /tmp/a/area and /tmp/a but leaves /tmp alone. Bits are only added, and a failed change
  // is passed over, since error is not examined.
  for (fs::path at = folder; !at.empty() && at != top && at != at.root_path();
       at = at.parent_path()) {
    fs::permissions(at, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add,
                    error);
  }
}

std::vector<std::string> LayoutArguments(const LayoutOptions& options, const fs::path& keyFile,
                                         const fs::path& work) {
  const fs::path certs = MORVESK_TEST_CERT_DIR;
  std::vector<std::string> args = {MORVESK_SOURCE_DIR "/scripts/serve.sh",
                                   "--port",
                                   std::to_string(MORVESK_TEST_PORT),
                                   "--cert",
                                   (certs / "server.pem").string(),
                                   "--key",
                                   (certs / "server.key").string(),
                                   "--protect-key-file",
                                   keyFile.string(),
                                   "--instances",
                                   std::to_string(options.instances),
                                   "--service",
                                   MORVESK_SERVICE_BINARY,
                                   "--work",
                                   work.string(),
                                   "--client-connections",
                                   "5000",
                                   "--client-posts",
                                   "5000r/s",
                                   "--client-burst",
                                   "5000",
                                   "--source-connections",
                                   "5000"};
  for (const fs::path& area : options.areas) {
    args.insert(args.end(), {"--area", area.string()});
  }
  if (options.areas.size() > 1) {
    args.insert(args.end(), {"--hosts", std::to_string(options.areas.size()), "--ca",
                             (certs / "ca.pem").string()});
  }
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  return args;
}

}  // namespace

ServedLayout::ServedLayout(const fs::path& area, int instances)
    : ServedLayout(LayoutOptions{{area}, instances, {}}) {}

ServedLayout::ServedLayout(const LayoutOptions& options) {
  if (!WriteKeyFile(dir_ / "protect.key", settings::ProtectKey)) {
    ADD_FAILURE() << "cannot write the protection key file";
    return;
  }
  // The folders are opened before the script starts, so nginx's workers can reach them from their
  // first request.
  OpenToOthers(dir_.Path());
  for (const fs::path& area : options.areas) OpenToOthers(area);
  pid_ = Spawn(LayoutArguments(options, dir_ / "protect.key", WorkDir()), dir_ / "serve.out");
  // The check of pid_ comes first because waitpid with -1 would reap any child of the test
  // process.
  serving_ = pid_ > 0 && WaitUntil(pid_, [this] {
               return Output().find("serving on https://127.0.0.1:") != std::string::npos;
             });
  if (!serving_) ADD_FAILURE() << "scripts/serve.sh did not start serving:\n" << Output();
}

ServedLayout::~ServedLayout() {
  StopProcess(pid_, "scripts/serve.sh", [this] { return Output(); });
}

std::string ServedLayout::Output() const { return ReadText(dir_ / "serve.out"); }

namespace {

pid_t InstancePidIn(const fs::path& dir, int n) {
  const std::string text = ReadText(dir / ("instance-" + std::to_string(n) + ".pid"));
  return text.empty() ? -1 : static_cast<pid_t>(std::atoi(text.c_str()));
}

}  // namespace

pid_t ServedLayout::InstancePid(int n) const { return InstancePidIn(WorkDir(), n); }

pid_t ServedLayout::InstancePid(int n, int m) const { return InstancePidIn(MachineDir(m), n); }

RsyncDaemon::RsyncDaemon(const fs::path& folder, int port) : port_(port) {
  // The daemon runs as the test's user, so the module keeps its owner and modes.
  std::ofstream(dir_ / "rsyncd.conf")
      << "use chroot = no\nuid = " << getuid() << "\ngid = " << getgid()
      << "\n[area]\npath = " << folder.string() << "\nread only = no\n";
  // The configuration is complete by now, as the temporary stream above closed at the end of its
  // statement. env finds rsync on PATH, which Spawn does not search, and --no-detach keeps the
  // daemon as the direct child, so pid_ stays the process to signal.
  pid_ = Spawn({"/usr/bin/env", "rsync", "--daemon", "--no-detach", "--address=127.0.0.1",
                "--port=" + std::to_string(port), "--config=" + (dir_ / "rsyncd.conf").string(),
                "--log-file=" + (dir_ / "rsyncd.log").string()},
               dir_ / "rsyncd.out");
  // Both files are joined, so output written outside the daemon's own log file also shows up in
  // the failure message.
  const auto log = [this] { return ReadText(dir_ / "rsyncd.log") + ReadText(dir_ / "rsyncd.out"); };
  if (pid_ < 0 ||
      !WaitUntil(pid_, [&] { return log().find("listening on port") != std::string::npos; })) {
    ADD_FAILURE() << "the rsync daemon did not start:\n" << log();
  }
}

std::string RsyncDaemon::Url() const {
  return "rsync://127.0.0.1:" + std::to_string(port_) + "/area";
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args) {
  pid_ = Spawn(args, dir_ / "output.log");
  if (pid_ < 0) ADD_FAILURE() << "cannot start " << args.at(0);
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool BackgroundProgram::Running() {
  if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

std::string BackgroundProgram::Log() const { return ReadText(dir_ / "output.log"); }

// rsync's daemon ends on SIGTERM with an exit status of its own.
void RsyncDaemon::Stop() {
  // Makes a second call harmless: a test may stop the daemon itself, and the destructor calls Stop
  // again.
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace morvesk::test
