// The real morvesk-service for a test: started on 127.0.0.1 with the test
// certificates and a protection key file, stopped (SIGTERM) when the object
// goes away. Its log stays readable meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/tempdir.h"

namespace morvesk::test {

struct ServiceOptions {
  std::optional<std::filesystem::path> listFile;  // served in place of the area's own list
  std::string protectKey;                         // empty: the build's settings::ProtectKey
  int port = MORVESK_TEST_PORT;                   // 0: any free port
  std::string certName = "server";                // <name>.pem and <name>.key of the test CA folder
  std::optional<std::filesystem::path> knownBuilds;  // with the address below
  std::string currentProgramUrl;
  // FastCGI on this socket instead of HTTPS on port.
  std::optional<std::filesystem::path> fastcgiSocket;
  // The program the service runs under, with its arguments (a tracer).
  std::vector<std::string> runUnder;
  // More options of the service, after the others.
  std::vector<std::string> arguments;
};

class TestService {
 public:
  // Starts the service for the file area filesDir and waits until it
  // listens; fails the current test (ADD_FAILURE, with the service's log)
  // when it does not.
  explicit TestService(const std::filesystem::path& filesDir, const ServiceOptions& options = {});
  ~TestService();
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  bool Listening() const { return listening_; }
  // The process started: the service, or the program it runs under.
  pid_t Pid() const { return pid_; }
  int Port() const { return port_; }
  // Everything the service has written to standard error so far.
  std::string Log() const;
  // True when the log has a line for a GET of path ("/morvesk/rar.exe").
  bool WasRequested(std::string_view path) const;
  // SIGTERM; true when the service then ended cleanly within limit. It is
  // killed when it did not end by then.
  bool StopsWithin(std::chrono::milliseconds limit);

 private:
  bool WaitUntilListening();
  void Stop();

  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool listening_ = false;
};

// How scripts/serve.sh is asked to run the layout.
struct LayoutOptions {
  // One area per machine; more than one: that many machines behind the
  // balancer (--hosts), on 127.0.1.1, 127.0.1.2 and so on.
  std::vector<std::filesystem::path> areas;
  int instances = 2;
  // Further arguments, after the ones given here (later ones win). Every
  // test client comes from loopback, so the per-address limits are raised
  // unless these set them again.
  std::vector<std::string> arguments;
};

// The production layout on the test port: scripts/serve.sh with nginx in
// front of `instances` service instances, serving the published area;
// stopped (SIGTERM to the script) when the object goes away. The script's
// runtime files and logs stay in WorkDir() meanwhile. The folders of the
// areas and of WorkDir() are opened to nginx's workers, who do not run as
// root.
class ServedLayout {
 public:
  // Fails the current test (ADD_FAILURE, with the script's output) when the
  // layout does not come up.
  explicit ServedLayout(const std::filesystem::path& area, int instances = 2);
  explicit ServedLayout(const LayoutOptions& options);
  ~ServedLayout();
  ServedLayout(const ServedLayout&) = delete;
  ServedLayout& operator=(const ServedLayout&) = delete;

  bool Serving() const { return serving_; }
  // What the script printed.
  std::string Output() const;
  std::filesystem::path WorkDir() const { return dir_ / "work"; }
  // The runtime files of machine m (from 1) behind the balancer.
  std::filesystem::path MachineDir(int m) const {
    return WorkDir() / ("host-" + std::to_string(m));
  }
  // The process id of instance n (from 1) as the script last started it, of
  // machine m (from 1) behind the balancer; -1 when unknown.
  pid_t InstancePid(int n) const;
  pid_t InstancePid(int n, int m) const;
  // The script's own process id.
  pid_t Pid() const { return pid_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool serving_ = false;
};

// An rsync daemon on 127.0.0.1:port with one writable module, "area", kept
// in folder: a mirror machine for publication tests. Stopped when the object
// goes away or by Stop(), when the mirror is to become unreachable.
class RsyncDaemon {
 public:
  // Fails the current test (ADD_FAILURE, with the daemon's log) when it does
  // not come up.
  RsyncDaemon(const std::filesystem::path& folder, int port);
  ~RsyncDaemon() { Stop(); }
  RsyncDaemon(const RsyncDaemon&) = delete;
  RsyncDaemon& operator=(const RsyncDaemon&) = delete;

  bool Running() const { return pid_ > 0; }
  // The mirror destination: rsync://127.0.0.1:PORT/area
  std::string Url() const;
  void Stop();

 private:
  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

// A server of another make for a test (node_exporter, Prometheus), started
// from args (a full path first) with its output in a log of its own, and
// stopped when the object goes away: SIGTERM, and SIGKILL when it does not
// end soon. How it ends is not judged: not every such server exits 0.
class BackgroundProgram {
 public:
  // Fails the current test (ADD_FAILURE) when it cannot be started.
  explicit BackgroundProgram(const std::vector<std::string>& args);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // True while it runs.
  bool Running();
  // Everything it has written so far.
  std::string Log() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

// Writes key (and a line break) to file, readable by its owner only.
bool WriteKeyFile(const std::filesystem::path& file, std::string_view key);

}  // namespace morvesk::test
