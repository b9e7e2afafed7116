/*
 * Tests ReadFileCapped for its result, its failure kind and the bytes it hands back. The fixture
 * writes files into a folder named by process id alone, so the tests of one process share that
 * path and SetUp empties it before each.
 */
#include "common/util/readfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace morvesk::readfile {
namespace {

namespace fs = std::filesystem;

class ReadFileTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("morvesk_readfile_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  std::string Write(const std::string& name, const std::string& content) const {
    const fs::path path = folder_ / fs::u8path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path folder_;
};

// The cap is tested at its edge, within one piece of the reading loop and
// across pieces (64 KiB each).
TEST_F(ReadFileTest, ReadsWholeFilesUpToTheCapAndStopsOneBytePastIt) {
  // Sizes of 5 and 6 fit in one piece. 200000 takes three full pieces, 196608 bytes, and 3392
  // more, so the cap falls inside the fourth.
  const struct {
    std::size_t size;
    std::uint64_t cap;
    std::optional<ReadFailure> failure;
  } cases[] = {
      {0, 0, std::nullopt},
      {5, 5, std::nullopt},
      {6, 5, ReadFailure::kTooLarge},
      {200000, 200000, std::nullopt},
      {200001, 200000, ReadFailure::kTooLarge},
      {200000, kNoCap, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, cap " + std::to_string(c.cap));
    std::string content(c.size, 'x');
    // The letters repeat every 26 bytes and 65536 is no multiple of 26, so a piece lost, doubled
    // or swapped changes the content.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::string file = Write("файл.json", content);
    std::string bytes;
    ReadFailure failure{};
    const bool read = ReadFileCapped(file, c.cap, &bytes, &failure);
    // failure is looked at only when the read failed.
    EXPECT_EQ(read ? std::nullopt : std::optional(failure), c.failure);
    // A caller that judges the size itself sees the first bytes past the cap.
    EXPECT_EQ(bytes, read ? content : content.substr(0, c.cap + 1));
  }
}

TEST_F(ReadFileTest, TellsAMissingFileFromOneThatCannotBeRead) {
  std::string bytes;
  ReadFailure failure{};
  EXPECT_FALSE(ReadFileCapped((folder_ / "missing").string(), kNoCap, &bytes, &failure));
  EXPECT_EQ(failure, ReadFailure::kCannotOpen);
  // A folder opens but gives no bytes.
  EXPECT_FALSE(ReadFileCapped(folder_.string(), kNoCap, &bytes, &failure));
  EXPECT_EQ(failure, ReadFailure::kCannotRead);
}

}  // namespace
}  // namespace morvesk::readfile
