// Writing the aggregator's own files: whole or not at all, with their mode.
#include "publisher/aggregator/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {
namespace fs = std::filesystem;
using test::Contents;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const fs::path& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(DurableFileTest, AFileWrittenInPiecesReplacesTheOldWithItsModeWhateverTheUmask) {
  test::TempDir dir;
  const auto file = dir / "report.json";
  test::WriteBytes(file, "old");
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  const auto mask = umask(0077);
  std::string pieces;
  std::string error;
  const bool written = WriteFileDurably(
      file,
      [&pieces](FileWriter& out) {
        // Past the writer's buffer, in pieces small and large.
        for (int i = 0; i < 3000; ++i) {
          const std::string piece(i % 7 == 0 ? 70000 : 13, static_cast<char>('a' + i % 26));
          pieces += piece;
          if (!out.Put(piece)) return false;
        }
        return true;
      },
      kPrivateFileMode, &error);
  umask(mask);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(Contents(file), pieces);
  EXPECT_EQ(ModeOf(file), 0640u);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"report.json"});
}

TEST(DurableFileTest, AFillThatFailsOrAFullFolderInTheWayLeavesAllAsItWas) {
  test::TempDir dir;
  test::WriteBytes(dir / "state", "kept");
  fs::create_directories(dir / "folder" / "inside");
  const struct {
    const char* name;
    std::function<bool(FileWriter&)> fill;
    const char* says;
  } cases[] = {
      {"state", [](FileWriter& out) { return out.Put("half") && false; }, "not written whole"},
      {"folder", [](FileWriter& out) { return out.Put("new"); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(WriteFileDurably(dir / c.name, c.fill, kPrivateFileMode, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_NE(error.find((dir / c.name).string()), std::string::npos) << error;
  }
  EXPECT_EQ(Contents(dir / "state"), "kept");
  EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "state"}));
}

}  // namespace
}  // namespace morvesk::aggregator
