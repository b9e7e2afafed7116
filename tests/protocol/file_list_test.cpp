#include "common/protocol/file_list.h"

#include <gtest/gtest.h>

namespace morvesk::protocol {
namespace {

using Files = std::vector<ListedFile>;

TEST(FileListTest, ReadsWhatTheProgramAcceptsAndNothingElse) {
  const struct {
    const char* document;
    std::optional<Files> files;
  } cases[] = {
      {R"({"files_list": []})", Files{}},
      {R"({"files_list": [{"name": "g-1/content.m3u", "crc": "CBF43926"}, )"
       R"({"name": "rar.exe", "crc": ""}]})",
       Files{{"g-1/content.m3u", "CBF43926"}, {"rar.exe", ""}}},
      // Other members, at either level, are ignored.
      {R"({"v": 1, "files_list": [{"size": 3, "crc": "A", "name": "a.m3u"}]})",
       Files{{"a.m3u", "A"}}},
      // A crc that is no string is kept as one no file matches.
      {R"({"files_list": [{"name": "a.m3u", "crc": 0}, {"name": "b", "crc": null}]})",
       Files{{"a.m3u", std::nullopt}, {"b", std::nullopt}}},
      {R"({"files_list": [{"name": "\u041f\u0435\u0440\u0432\u044b\u0439.m3u", "crc": "1"}]})",
       Files{{"Первый.m3u", "1"}}},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {R"({"files_list": [)", std::nullopt},
      {R"([{"name": "a", "crc": "1"}])", std::nullopt},
      {R"({"files": []})", std::nullopt},
      {R"({"files_list": {"name": "a", "crc": "1"}})", std::nullopt},
      // One bad entry spoils the whole list, wherever it stands.
      {R"({"files_list": [{"name": "a", "crc": "1"}, {"name": "b"}]})", std::nullopt},
      {R"({"files_list": [{"name": "a", "crc": "1"}, {"name": 7, "crc": "1"}]})", std::nullopt},
      {R"({"files_list": [{"name": "a", "crc": "1"}, "b"]})", std::nullopt},
      {"{\"files_list\": [{\"name\": \"\xff\", \"crc\": \"1\"}]}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadFileList(c.document), c.files) << c.document;
}

TEST(FileListTest, WritesOneLineOfPrintableAsciiThatReadsBackTheSame) {
  const Files files = {{"g-1/Первый канал.m3u", "CBF43926"},
                       {"g-1/a \"b\"\\c.rar", ""},
                       {"g-1/rar.exe", std::nullopt}};
  const auto text = WriteFileList(files);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"files_list": [{"name": "g-1/\u041f\u0435\u0440\u0432\u044b\u0439 )"
            R"(\u043a\u0430\u043d\u0430\u043b.m3u", "crc": "CBF43926"}, )"
            R"({"name": "g-1/a \"b\"\\c.rar", "crc": ""}, {"name": "g-1/rar.exe", "crc": null}]})");
  EXPECT_EQ(ReadFileList(*text), files);
  EXPECT_EQ(WriteFileList({}), R"({"files_list": []})");
  EXPECT_EQ(WriteFileList({{"\xff.m3u", "1"}}), std::nullopt);
}

}  // namespace
}  // namespace morvesk::protocol
