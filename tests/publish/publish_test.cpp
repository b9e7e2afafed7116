#include "publisher/publish/publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/util/filetools/crc_text.h"
#include "publisher/publish/arealock.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace morvesk::publish {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class PublishTest : public testing::Test {
 protected:
  Publication Publish(PublishOptions options = {}) {
    Publication publication;
    std::string error;
    EXPECT_TRUE(PublishGeneration(area_, source_, options, &publication, &error)) << error;
    return publication;
  }
  // Why publishing source fails; empty when it does not.
  std::string Refusal(const fs::path& source, const PublishOptions& options = {}) {
    Publication publication;
    std::string error;
    return PublishGeneration(area_, source, options, &publication, &error) ? "" : error;
  }
  std::string CurrentListText() { return test::Contents(area_ / kCurrentListName); }

  test::TempDir dir_;
  fs::path area_ = dir_ / "area";
  fs::path source_ = dir_ / "source";
};

TEST_F(PublishTest, CopiesTheFilesIntoANewGenerationAndListsThemWithTheirCrc) {
  test::WriteBytes(source_ / "rar.exe", "123456789");
  test::WriteBytes(source_ / "content.rar", "c");
  test::WriteBytes(source_ / "content.m3u", "#EXTM3U\n");
  test::WriteBytes(source_ / "report.json", "{}");
  test::WriteBytes(source_ / "lists" / "tv.m3u", "not published: in a folder");
  const Publication result = Publish({.exclude = {"report.json"}});

  ASSERT_TRUE(IsGenerationName(result.generation)) << result.generation;
  const std::string g = result.generation;
  EXPECT_EQ(CurrentListText(),
            "{\"files_list\": [{\"name\": \"" + g + "/content.m3u\", \"crc\": \"" +
                *filetools::crc32((source_ / "content.m3u").string()) + "\"}, {\"name\": \"" + g +
                "/content.rar\", \"crc\": \"" +
                *filetools::crc32((source_ / "content.rar").string()) + "\"}, {\"name\": \"" + g +
                "/rar.exe\", \"crc\": \"CBF43926\"}]}");
  EXPECT_EQ(Entries(area_ / g), (std::set<std::string>{"content.m3u", "content.rar", "rar.exe"}));
  EXPECT_EQ(test::Contents(area_ / g / "rar.exe"), "123456789");
  for (const auto& file : fs::directory_iterator(area_ / g)) {
    EXPECT_EQ(file.status().permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)
        << file.path();
  }
  EXPECT_EQ(CurrentGeneration(area_), g);
  EXPECT_EQ(ReadCurrentList(area_), CurrentListText());
  // The source may change at once: the generation holds copies.
  test::WriteBytes(source_ / "rar.exe", "changed");
  EXPECT_EQ(test::Contents(area_ / g / "rar.exe"), "123456789");
}

TEST_F(PublishTest, KeepsRetiredGenerationsForTheGracePeriodOnly) {
  test::WriteBytes(source_ / "content.m3u", "one");
  const std::string first = Publish().generation;
  test::WriteBytes(source_ / "content.m3u", "two");
  const std::string second = Publish().generation;
  EXPECT_LT(first, second);
  EXPECT_TRUE(fs::exists(area_ / first)) << "retired just now";

  // first stopped being current 20 minutes ago, second only now.
  fs::last_write_time(area_ / first, fs::file_time_type::clock::now() - 20min);
  const std::string third = Publish().generation;
  EXPECT_FALSE(fs::exists(area_ / first));
  EXPECT_TRUE(fs::exists(area_ / second));
  EXPECT_EQ(CurrentGeneration(area_), third);

  // Without grace only the current generation stays.
  const std::string fourth = Publish({.grace = 0s}).generation;
  EXPECT_EQ(Entries(area_), (std::set<std::string>{fourth, kCurrentListName, ".publish.lock"}));
}

TEST_F(PublishTest, AFailedPublicationLeavesTheCurrentGenerationAsItWas) {
  test::WriteBytes(source_ / "content.m3u", "one");
  const std::string current = Publish().generation;
  const std::string list = CurrentListText();
  test::WriteBytes(dir_ / "private", "only for its owner");
  fs::permissions(dir_ / "private", fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // written into a fresh source
    std::vector<std::pair<std::string, fs::path>> links;     // name, target
    const char* fifo;                                        // a named pipe's name, or nullptr
    const char* named;                                       // the error names this, when set
  } cases[] = {
      {"no file at all", {}, {}, nullptr, nullptr},
      {"only excluded files", {{"report.json", "{}"}}, {}, nullptr, nullptr},
      {"a name the area cannot serve",
       {{"a\\b.m3u", "x"}, {"content.m3u", "x"}},
       {},
       nullptr,
       nullptr},
      {"a name that is not UTF-8", {{"\xff.m3u", "x"}}, {}, nullptr, nullptr},
      {"a name nginx does not serve", {{".content.m3u", "x"}}, {}, nullptr, ".content.m3u"},
      {"a link out of the folder",
       {{"content.m3u", "x"}},
       {{"key.m3u", dir_ / "private"}},
       nullptr,
       "key.m3u"},
      {"a link to a file beside it",
       {{"content.m3u", "x"}},
       {{"copy.m3u", "content.m3u"}},
       nullptr,
       "copy.m3u"},
      {"a dangling link", {{"content.m3u", "x"}}, {{"gone.rar", "missing"}}, nullptr, "gone.rar"},
      {"a link to a folder", {{"content.m3u", "x"}}, {{"lists", dir_.Path()}}, nullptr, "lists"},
      {"a named pipe", {{"content.m3u", "x"}}, {}, "pipe.m3u", "pipe.m3u"},
      {"a line break in a name", {{"new\nline.m3u", "x"}}, {}, nullptr, "new\\x0Aline.m3u"},
      {"an escape in a name", {{"\x1b[2J.m3u", "x"}}, {}, nullptr, "\\x1B[2J.m3u"},
      {"a delete in a name", {{"a\x7f.m3u", "x"}}, {}, nullptr, "a\\x7F.m3u"},
      {"a C1 control in a name", {{"a\xc2\x85.m3u", "x"}}, {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const fs::path source = dir_ / "bad";
    fs::remove_all(source);
    fs::create_directories(source);
    for (const auto& [name, bytes] : c.files) test::WriteBytes(source / name, bytes);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, source / name);
    if (c.fifo) {
      ASSERT_EQ(mkfifo((source / c.fifo).c_str(), 0644), 0);
    }
    const std::string error = Refusal(source, {.grace = 0s, .exclude = {"report.json"}});
    EXPECT_NE(error, "") << c.what;
    if (c.named) {
      EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
    EXPECT_EQ(CurrentListText(), list) << c.what;
    EXPECT_EQ(Entries(area_), (std::set<std::string>{current, kCurrentListName, ".publish.lock"}))
        << c.what;
  }
  EXPECT_NE(Refusal(dir_ / "missing"), "");
}

// A disk that filled up must find room before the copy, and a failed
// publication must not leave its generation to fill it further.
TEST_F(PublishTest, LeftoversAndExpiredGenerationsGoBeforeTheCopyAndAFailureTakesItsOwnAway) {
  test::WriteBytes(source_ / "content.m3u", "one");
  const std::string first = Publish().generation;
  const std::string second = Publish().generation;
  fs::last_write_time(area_ / first, fs::file_time_type::clock::now() - 20min);
  // Left by publishers that died: a generation never switched to, a copy and
  // a list in progress.
  test::WriteBytes(area_ / "g-0000000009-20261214T114500Z" / "content.m3u", "never listed");
  test::WriteBytes(area_ / ".incoming-g-0000000010-20261214T114600Z" / "content.m3u", "half");
  fs::create_directories(area_ / ".current-list-g-0000000010-20261214T114600Z");
  // A mirror that takes nothing: a file stands where its folder would.
  test::WriteBytes(dir_ / "file", "");
  const std::string error = Refusal(source_, {.mirrors = {(dir_ / "file" / "area").string()}});
  EXPECT_TRUE(error.starts_with("not published: mirror ")) << error;
  EXPECT_NE(error.find("; no machine switched to g-0000000010-"), std::string::npos) << error;
  EXPECT_EQ(Entries(area_), (std::set<std::string>{second, kCurrentListName, kPublishLockName}));
  EXPECT_EQ(CurrentGeneration(area_), second);
}

TEST_F(PublishTest, APublisherWaitsForTheAreaUntilItsDeadlineAndNamesWhoHoldsIt) {
  test::WriteBytes(source_ / "content.m3u", "one");
  const std::string current = Publish().generation;
  {
    AreaLock holder;
    std::string error;
    ASSERT_TRUE(holder.Take(area_, Deadline::In(1s), &error)) << error;
    const std::string recorded = test::Contents(area_ / kPublishLockName);
    EXPECT_TRUE(recorded.starts_with("pid " + std::to_string(getpid()) + " since 20")) << recorded;
    EXPECT_NE(recorded.find("publish_test"), std::string::npos) << recorded;
    EXPECT_EQ(Refusal(source_, {.deadline = 1s}),
              "the area " + area_.string() + " is locked by another publisher (" + recorded +
                  "); gave up waiting at the deadline of 1 s");
    EXPECT_EQ(CurrentGeneration(area_), current);
  }
  // Once the holder lets go, the next publisher takes its turn.
  EXPECT_NE(Publish({.deadline = 1s}).generation, current);
}

// A crash right after the switch must find the list's bytes and its name on
// disk: the system calls of a real publication show what is flushed when.
TEST_F(PublishTest, TheListIsFlushedBeforeTheSwitchAndTheAreaAfterIt) {
  const std::string strace = "/usr/bin/strace";
  if (test::RunProgram(strace, {"-o", "/dev/null", "true"}, ".", "").status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  test::WriteBytes(source_ / "content.m3u", "one");
  fs::create_directories(area_);
  const fs::path trace = dir_ / "trace";
  const test::ProgramResult result = test::RunProgram(
      strace,
      {"-f", "-qq", "-y", "-e", "trace=fsync,rename,renameat,renameat2", "-o", trace.string(),
       // A leak check cannot run under ptrace; the sanitized run checks publish elsewhere.
       "-E", "ASAN_OPTIONS=detect_leaks=0", MORVESK_SERVICE_BINARY, "publish", "--area",
       area_.string(), source_.string()},
      dir_.Path().string(), "");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string area = fs::canonical(area_).string();
  const std::string next = area + "/.current-list-" + CurrentGeneration(area_).value();
  std::vector<std::string> calls;
  std::istringstream lines(test::Contents(trace));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  const auto find = [&](std::size_t from, const std::string& call, const std::string& text) {
    const auto at = std::find_if(
        calls.begin() + std::min(from, calls.size()), calls.end(), [&](const std::string& line) {
          return line.find(call) != std::string::npos && line.find(text) != std::string::npos;
        });
    return static_cast<std::size_t>(at - calls.begin());
  };
  const std::size_t listFlushed = find(0, "fsync(", "<" + next + "/" + kCurrentListName + ">");
  const std::size_t switched = find(0, "rename", next);
  const std::size_t areaFlushed = find(switched, "fsync(", "<" + area + ">");
  EXPECT_LT(listFlushed, switched) << test::Contents(trace);
  EXPECT_LT(switched, calls.size()) << test::Contents(trace);
  EXPECT_LT(areaFlushed, calls.size()) << test::Contents(trace);
}

TEST_F(PublishTest, ConcurrentPublishersTakeTurns) {
  test::WriteBytes(source_ / "content.m3u", "#EXTM3U\n");
  std::vector<std::string> generations(2 * 8);
  auto publisher = [&](std::size_t first) {
    for (std::size_t i = first; i < first + 8; ++i) {
      generations[i] = Publish().generation;
    }
  };
  std::thread other(publisher, 8);
  publisher(0);
  other.join();
  const std::set<std::string> distinct(generations.begin(), generations.end());
  EXPECT_EQ(distinct.size(), generations.size());
  EXPECT_FALSE(distinct.contains(""));
  EXPECT_EQ(CurrentGeneration(area_), *distinct.rbegin());
}

TEST_F(PublishTest, TheServiceReadsTheListOncePerSwitch) {
  test::WriteBytes(source_ / "content.m3u", "one");
  Publish();
  CurrentList current(area_);
  const auto first = current.Document();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, CurrentListText());

  // Changed in place behind its back (same file, size and time): still the list it read.
  const auto time = fs::last_write_time(area_ / kCurrentListName);
  std::string other = "{\"files_list\": []}";
  other.resize(CurrentListText().size(), ' ');
  test::WriteBytes(area_ / kCurrentListName, other);
  fs::last_write_time(area_ / kCurrentListName, time);
  EXPECT_EQ(current.Document(), first);

  test::WriteBytes(source_ / "content.m3u", "two");
  Publish();
  EXPECT_EQ(current.Document(), CurrentListText());
  EXPECT_NE(current.Document(), first);
}

TEST(GenerationNameTest, OnlyTheShapePublishMakes) {
  for (const char* name : {"g-0000000001-20261214T114500Z", "g-9999999999-99999999T999999Z"}) {
    EXPECT_TRUE(IsGenerationName(name)) << name;
  }
  for (const char* name :
       {"", "g-", "g-1-20261214T114500Z", "g-0000000001-20261214T114500",
        "x-0000000001-20261214T114500Z", "g-0000000001-20261214T114500Z/",
        "g-000000000a-20261214T114500Z", ".incoming-g-0000000001-20261214T1145"}) {
    EXPECT_FALSE(IsGenerationName(name)) << name;
  }
}

}  // namespace
}  // namespace morvesk::publish
