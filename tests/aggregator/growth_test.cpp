// The size the growth brake compares with, from the area's current list.
#include "publisher/aggregator/growth.h"

#include <gtest/gtest.h>

#include "publisher/publish/generations.h"
#include "tests/support/tempdir.h"

namespace morvesk::aggregator {
namespace {

TEST(GrowthTest, TheCurrentArchiveIsFoundThroughTheListAndADamagedListHasNone) {
  const struct {
    const char* list;
    std::optional<std::uintmax_t> bytes;
  } cases[] = {
      {R"({"files_list":[{"name":"g-1/content.m3u","crc":"1"},{"name":"g-1/content.rar","crc":"2"}]})",
       5},
      // One entry that is no entry makes the list no file list at all.
      {R"({"files_list":[{"name":5,"crc":"1"},{"name":"g-1/content.rar","crc":"2"}]})",
       std::nullopt},
      {R"({"files_list":[{"name":"g-1/content.rar"}]})", std::nullopt},
      {R"({"files_list":[{"name":"g-1/content.m3u","crc":"1"}]})", std::nullopt},
      {R"({"files_list":5})", std::nullopt},
      {R"({"files_list":[7,[],null]})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    test::TempDir area;
    test::WriteBytes(area / "g-1" / "content.rar", "12345");
    test::WriteBytes(area / publish::kCurrentListName, c.list);
    EXPECT_EQ(CurrentArchiveBytes(area.Path()), c.bytes);
  }
}

}  // namespace
}  // namespace morvesk::aggregator
