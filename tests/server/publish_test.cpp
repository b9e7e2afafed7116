#include "server/publish.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "tests/support/tempdir.h"
#include "util/filetools.h"

namespace morvesk::server {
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
  PublishResult Publish(PublishOptions options = {}) {
    PublishResult result = PublishGeneration(area_, source_, options);
    EXPECT_EQ(result.error, "");
    return result;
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
  const PublishResult result = Publish({.exclude = {"report.json"}});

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
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // written into a fresh source
  } cases[] = {
      {"no file at all", {}},
      {"only excluded files", {{"report.json", "{}"}}},
      {"a name the area cannot serve", {{"a\\b.m3u", "x"}, {"content.m3u", "x"}}},
      {"a name that is not UTF-8", {{"\xff.m3u", "x"}}},
  };
  for (const auto& c : cases) {
    const fs::path source = dir_ / "bad";
    fs::remove_all(source);
    fs::create_directories(source);
    for (const auto& [name, bytes] : c.files) test::WriteBytes(source / name, bytes);
    const PublishResult result =
        PublishGeneration(area_, source, {.grace = 0s, .exclude = {"report.json"}});
    EXPECT_NE(result.error, "") << c.what;
    EXPECT_EQ(result.generation, "") << c.what;
    EXPECT_EQ(CurrentListText(), list) << c.what;
    EXPECT_EQ(Entries(area_), (std::set<std::string>{current, kCurrentListName, ".publish.lock"}))
        << c.what;
  }
  EXPECT_NE(PublishGeneration(area_, dir_ / "missing").error, "");
}

TEST_F(PublishTest, ConcurrentPublishersTakeTurns) {
  test::WriteBytes(source_ / "content.m3u", "#EXTM3U\n");
  std::vector<std::string> generations(2 * 8);
  auto publisher = [&](std::size_t first) {
    for (std::size_t i = first; i < first + 8; ++i) {
      generations[i] = PublishGeneration(area_, source_).generation;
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

  // Changed in place behind its back (same file, same time): still the list it read.
  const auto time = fs::last_write_time(area_ / kCurrentListName);
  test::WriteBytes(area_ / kCurrentListName, "{\"files_list\": []}");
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
}  // namespace morvesk::server
