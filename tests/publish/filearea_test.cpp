#include "publisher/publish/filearea.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/tempdir.h"

namespace morvesk::publish {
namespace {

namespace fs = std::filesystem;

TEST(ListOrderTest, PlaylistsThenArchivesThenExecutables) {
  EXPECT_EQ(
      ListOrder({"rar.exe", "b.rar", "tv.M3U", "a.EXE", "content.m3u", "a.rar", "notes", ".m3u"}),
      (std::vector<std::string>{"content.m3u", "tv.M3U", ".m3u", "a.rar", "b.rar", "notes", "a.EXE",
                                "rar.exe"}));
}

class FileAreaTest : public testing::Test {
 protected:
  test::TempDir dir_;
  fs::path area_ = dir_ / "area";
  FileArea files_{area_};
};

TEST_F(FileAreaTest, ListsTheRegularFilesDirectlyInTheAreaWithTheirCrcText) {
  test::WriteBytes(area_ / "rar.exe", "123456789");
  test::WriteBytes(area_ / "content.rar", "c");
  test::WriteBytes(area_ / "content.m3u", "abc");
  test::WriteBytes(area_ / "empty.m3u", "");
  test::WriteBytes(area_ / "lists" / "tv.m3u", "not listed: in a folder");
  test::WriteBytes(dir_ / "outside.m3u", "not listed: a link");
  fs::create_symlink(dir_ / "outside.m3u", area_ / "link.m3u");
  EXPECT_EQ(files_.ListDocument(),
            R"({"files_list": [{"name": "content.m3u", "crc": "352441C2"}, )"
            R"({"name": "empty.m3u", "crc": ""}, {"name": "content.rar", "crc": "6B9DF6F"}, )"
            R"({"name": "rar.exe", "crc": "CBF43926"}]})");
}

TEST_F(FileAreaTest, AChangedFileGetsItsNewCrc) {
  test::WriteBytes(area_ / "content.m3u", "abc");
  ASSERT_TRUE(files_.ListDocument());
  test::WriteBytes(area_ / "content.m3u", "ob");
  EXPECT_EQ(files_.ListDocument(), R"({"files_list": [{"name": "content.m3u", "crc": "65E3"}]})");
}

TEST_F(FileAreaTest, AMissingAreaHasNoList) { EXPECT_FALSE(files_.ListDocument()); }

TEST_F(FileAreaTest, ResolvesOnlyRegularFilesInsideTheArea) {
  test::WriteBytes(area_ / "content.m3u", "abc");
  test::WriteBytes(area_ / "lists" / "tv.m3u", "abc");
  test::WriteBytes(dir_ / "secret.txt", "outside");
  fs::create_symlink(dir_ / "secret.txt", area_ / "lists" / "escape.m3u");
  fs::create_symlink(area_ / "content.m3u", area_ / "inner.m3u");
  EXPECT_EQ(files_.Resolve("content.m3u"), fs::canonical(area_ / "content.m3u"));
  EXPECT_EQ(files_.Resolve("lists/tv.m3u"), fs::canonical(area_ / "lists" / "tv.m3u"));
  EXPECT_EQ(files_.Resolve("inner.m3u"), fs::canonical(area_ / "content.m3u"));
  for (const std::string& name : std::vector<std::string>{
           "", "lists", "lists/", "missing.m3u", "../secret.txt", "lists/../content.m3u",
           "lists/escape.m3u", (dir_ / "secret.txt").string(), "/etc/passwd", "lists\\tv.m3u",
           std::string("content.m3u\0x", 13)}) {
    EXPECT_FALSE(files_.Resolve(name)) << name;
  }
}

TEST(ReadListFileTest, DropsLineBreaksAndKeepsEverythingElse) {
  test::TempDir dir;
  test::WriteBytes(dir / "list.json",
                   "{\"files_list\": [\r\n  {\"name\": \"a b.m3u\", \"crc\": \"1\"}\n]}\n");
  EXPECT_EQ(ReadListFile(dir / "list.json"),
            "{\"files_list\": [  {\"name\": \"a b.m3u\", \"crc\": \"1\"}]}");
  EXPECT_FALSE(ReadListFile(dir / "missing.json"));
}

}  // namespace
}  // namespace morvesk::publish
