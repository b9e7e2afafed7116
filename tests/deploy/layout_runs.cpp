#include "tests/deploy/layout_runs.h"

#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/tls_connection.h"

namespace morvesk::test {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

std::vector<pid_t> ProcessTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = Contents(entry.path() / "stat");
    // The process name stands in parentheses and may itself hold blanks or ")", so fields are
    // parsed only after the last one.
    const std::size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos) continue;
    std::istringstream fields(stat.substr(afterName + 1));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent) children[parent].push_back(std::atoi(name.c_str()));
  }
  std::vector<pid_t> tree = {root};
  // Goes by index because push_back may reallocate tree; appended children are visited in turn,
  // which reaches every depth.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const pid_t child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

std::string Get(const std::string& path) {
  auto connection = TlsConnection::Open(MORVESK_TEST_PORT);
  if (!connection) return "no connection";
  connection->Send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  return connection->ReadUntilClosed();
}

Fetched Fetch(const std::string& url, const std::string& address, const std::string& method) {
  std::vector<std::string> args = {"-sS",
                                   "-X",
                                   method,
                                   "--cacert",
                                   MORVESK_TEST_CERT_DIR "/ca.pem",
                                   "-w",
                                   "\n%{http_code}\n%{content_type}\n%header{cache-control}",
                                   url};
  if (!address.empty()) args.insert(args.begin(), {"--connect-to", "::" + address + ":"});
  const ProgramResult result = RunProgram("/usr/bin/curl", args, ".", "", 30);
  // The body, then a line each for the status, the type and Cache-Control.
  std::size_t at = result.out.size();
  std::string lines[3];
  for (int i = 2; i >= 0 && at != std::string::npos; --i) {
    const std::size_t line = result.out.rfind('\n', at == 0 ? 0 : at - 1);
    if (line == std::string::npos) return {};
    lines[i] = result.out.substr(line + 1, at - line - 1);
    at = line;
  }
  return Fetched{std::atoi(lines[0].c_str()), lines[1], lines[2], result.out.substr(0, at)};
}

std::string RunItem(std::string_view item, std::string* playlist) {
  // Made once, even when load threads arrive together; its output must be the exact start of every
  // other run's.
  static const std::string menu = [] {
    TempDir dir;
    return RunProgram(MORVESK_BINARY, {}, dir.Path().string(), "4\n").out;
  }();
  TempDir dir;
  const ProgramResult result =
      RunProgram(MORVESK_BINARY, {}, dir.Path().string(), std::string(item) + "\n\n");
  // Read before the checks, so a failed run still hands over its playlist.
  if (playlist) *playlist = Contents(dir / "content.m3u");
  if (result.status != 0 || result.out.rfind(menu, 0) != 0) return "ended badly: " + result.out;
  return result.out.substr(menu.size());
}

std::string Publish(const fs::path& area, const std::optional<fs::path>& source,
                    const std::vector<std::string>& mirrors) {
  std::vector<std::string> args = {source ? "publish" : "replicate", "--area", area.string()};
  for (const std::string& mirror : mirrors) args.insert(args.end(), {"--mirror", mirror});
  if (source) args.push_back(source->string());
  const ProgramResult result = RunProgram(MORVESK_SERVICE_BINARY, args, ".", "");
  return result.status == 0 ? "" : result.err;
}

// The threads keep references to this object and to stop, so both must outlive Join. The flag is
// tested between runs; a started run is still finished and recorded.
LoadRun::LoadRun(int threads, const std::atomic<bool>& stop) {
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this, &stop] {
      while (!stop) {
        std::string playlist;
        const std::string screen = RunItem("1", &playlist);
        Record(screen, playlist);
      }
    });
  }
}

void LoadRun::Join() {
  for (auto& thread : threads_) thread.join();
}

void LoadRun::Record(const std::string& screen, const std::string& playlist) {
  std::lock_guard lock(mutex_);
  ++outcome_.runs;
  if (screen != kItemOneDone) outcome_.failures.push_back(screen);
  outcome_.playlists.insert(playlist);
}

TempDir* LayoutTest::sample_ = nullptr;

void LayoutTest::SetUpTestSuite() {
  sample_ = new TempDir;
  const ProgramResult made = RunProgram(MORVESK_SOURCE_DIR "/scripts/make-sample.sh",
                                        {(*sample_ / "files").string()}, ".", "");
  ASSERT_EQ(made.status, 0) << made.err;
}

void LayoutTest::TearDownTestSuite() {
  delete sample_;
  sample_ = nullptr;
}

void LayoutTest::SetUp() { ASSERT_EQ(Publish(area_, Sample()), ""); }

fs::path LayoutTest::Sample() { return *sample_ / "files"; }

// Works once per test, PublishUnderLoad's call included: copying onto the existing files would
// throw.
fs::path LayoutTest::ChangedSample() {
  const fs::path changed = dir_ / "changed";
  fs::copy(Sample(), changed);
  std::ofstream(changed / "content.m3u", std::ios::app)
      << "#EXTINF:-1,Новый канал\nhttp://example.com/new\n";
  return changed;
}

std::set<std::string> LayoutTest::PublishedPlaylists() {
  return {Contents(Sample() / "content.m3u"), Contents(dir_ / "changed" / "content.m3u")};
}

LoadOutcome LayoutTest::PublishUnderLoad(int times, std::chrono::milliseconds pause,
                                         const std::vector<std::string>& mirrors) {
  const fs::path changed = ChangedSample();
  std::atomic<bool> stop = false;
  LoadRun load(3, stop);
  for (int i = 0; i < times; ++i) {
    // SetUp left the sample published, so even turns start with the changed one: three times gives
    // changed, sample, changed. A failed publication doesn't leave the loop, so the threads still
    // get joined.
    EXPECT_EQ(Publish(area_, i % 2 ? Sample() : changed, mirrors), "") << "publication " << i;
    std::this_thread::sleep_for(pause);
  }
  stop = true;
  load.Join();
  return load.Outcome();
}

}  // namespace morvesk::test
