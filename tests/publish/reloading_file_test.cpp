#include "publisher/publish/reloading_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/tempdir.h"

namespace morvesk::publish {
namespace {

namespace fs = std::filesystem;

// A reader that counts its reads and fails while told to, or without a file.
struct CountingReader {
  int reads = 0;
  bool failing = false;
  bool operator()(const fs::path& file, std::string* value, std::string* error) {
    ++reads;
    if (failing || !fs::exists(file)) {
      *error = failing ? "told to fail" : "no file";
      return false;
    }
    *value = test::Contents(file);
    return true;
  }
};

class ReloadingFileTest : public testing::Test {
 protected:
  fs::path File() const { return dir_ / "list"; }
  // Writes text in place, keeping the file's modification time.
  void WriteInPlaceKeepingTime(const std::string& text) {
    const auto time = fs::last_write_time(File());
    test::WriteBytes(File(), text);
    fs::last_write_time(File(), time);
  }

  test::TempDir dir_;
  CountingReader reader_;
  ReloadingFile<std::string> file_{
      File(), [this](const fs::path& file, std::string* value, std::string* error) {
        return reader_(file, value, error);
      }};
};

TEST_F(ReloadingFileTest, ReadsOncePerChangeWhateverTheChange) {
  test::WriteBytes(File(), "one");
  EXPECT_EQ(*file_.Current().value, "one");
  EXPECT_EQ(*file_.Current().value, "one");
  EXPECT_EQ(reader_.reads, 1);

  WriteInPlaceKeepingTime("three");  // appended to within one clock tick
  EXPECT_EQ(*file_.Current().value, "three");
  test::WriteBytes(dir_ / "next", "two");  // a new file renamed into place
  fs::rename(dir_ / "next", File());
  EXPECT_EQ(*file_.Current().value, "two");
  EXPECT_FALSE(file_.Current().stale);
  EXPECT_EQ(reader_.reads, 3);

  WriteInPlaceKeepingTime("six");  // same size, same time: not seen, by design
  EXPECT_EQ(*file_.Current().value, "two");
  EXPECT_EQ(reader_.reads, 3);
}

TEST_F(ReloadingFileTest, AFailedReadKeepsTheLastGoodValueStaleAndIsTriedAgain) {
  EXPECT_FALSE(file_.Current().value);  // no file yet
  EXPECT_TRUE(file_.Current().stale);
  test::WriteBytes(File(), "one");
  std::string error;
  ASSERT_TRUE(file_.Reload(&error));
  EXPECT_TRUE(file_.LastRead().good);

  reader_.failing = true;
  WriteInPlaceKeepingTime("twelve");
  const int reads = reader_.reads;
  auto snapshot = file_.Current();
  EXPECT_EQ(*snapshot.value, "one");
  EXPECT_TRUE(snapshot.stale);
  EXPECT_FALSE(file_.LastRead().good);
  EXPECT_EQ(file_.LastRead().error, "told to fail");

  // A failure that passes (no descriptor free) passes here too, the file unchanged.
  reader_.failing = false;
  snapshot = file_.Current();
  EXPECT_EQ(*snapshot.value, "twelve");
  EXPECT_FALSE(snapshot.stale);
  EXPECT_EQ(reader_.reads, reads + 2);
  EXPECT_TRUE(file_.LastRead().good);
  EXPECT_EQ(file_.LastRead().error, "");
  EXPECT_EQ(*file_.Held().value, "twelve");
}

}  // namespace
}  // namespace morvesk::publish
