// What the suites of the deployed layout share: the real program's runs
// against it, publications into an area, runs under load and the published
// sample every test starts from.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/tempdir.h"

namespace morvesk::test {

std::size_t Count(const std::string& text, std::string_view what);

// root and every process below it.
std::vector<pid_t> ProcessTree(pid_t root);

// Polls until check holds; false after about limit (ten seconds unless given).
template <typename Check>
bool Eventually(Check check, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The whole answer to a GET of path on the test port over TLS.
std::string Get(const std::string& path);

// What curl got for url ("https://localhost:PORT/PATH" trusts the test CA),
// connecting to address (any loopback one) when given.
struct Fetched {
  int status = 0;  // 0: no answer
  std::string type, cacheControl, body;
};
Fetched Fetch(const std::string& url, const std::string& address = "",
              const std::string& method = "GET");

// The program's screen after its menu, for one run of item in a fresh folder;
// the folder's content.m3u goes to *playlist when asked for.
std::string RunItem(std::string_view item, std::string* playlist = nullptr);

// publish, or without a source "replicate", to the mirrors given; its error
// output, empty on success.
std::string Publish(const std::filesystem::path& area,
                    const std::optional<std::filesystem::path>& source,
                    const std::vector<std::string>& mirrors = {});

// What runs under load showed: how many, every screen that differs from a
// good run, and each playlist the runs got.
struct LoadOutcome {
  int runs = 0;
  std::vector<std::string> failures;
  std::set<std::string> playlists;
};

// Item 1 in `threads` threads until stop.
class LoadRun {
 public:
  LoadRun(int threads, const std::atomic<bool>& stop);
  void Join();
  int Runs() const { return outcome_.runs; }
  std::vector<std::string> Failures() const { return outcome_.failures; }
  std::set<std::string> Playlists() const { return outcome_.playlists; }
  LoadOutcome Outcome() const { return outcome_; }

 private:
  void Record(const std::string& screen, const std::string& playlist);
  std::mutex mutex_;
  LoadOutcome outcome_;
  std::vector<std::thread> threads_;
};

// A fresh area with the sample published in it for every test.
class LayoutTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  // The sample's files.
  static std::filesystem::path Sample();
  // The sample with one more channel, in a folder of the test's.
  std::filesystem::path ChangedSample();
  // The playlists of the sample and of the changed sample.
  std::set<std::string> PublishedPlaylists();
  // The changed sample and the sample published by turns, `times` times
  // `pause` apart (to the mirrors too), while three threads run item 1.
  LoadOutcome PublishUnderLoad(int times, std::chrono::milliseconds pause,
                               const std::vector<std::string>& mirrors = {});

  static TempDir* sample_;
  TempDir dir_;
  std::filesystem::path area_ = dir_ / "area";
};

}  // namespace morvesk::test
