#include "aggregator/names.h"

#include <gtest/gtest.h>

#include "aggregator/outputs.h"
#include "text/text.h"
#include "util/filetools.h"

namespace morvesk::aggregator {
namespace {

std::size_t Utf16Units(const std::string& utf8) { return text::ToWide(utf8).size(); }

TEST(NamesTest, MakesAnyNamePlain) {
  const struct {
    std::string name, extension, expected;
  } cases[] = {
      {"News 24/7: \"Live\"", ".m3u", "News 24_7_ _Live_.m3u"},
      {"a\x1b]0;t\x07z", ".m3u", "a_]0;t_z.m3u"},
      {"CON", ".m3u", "_CON.m3u"},
      {"com\u00B2 ", ".m3u", "_com\u00B2 .m3u"},
      {"Range.", "", "Range"},
      {" . ", "", "_"},
      {"", ".m3u", "_.m3u"},
  };
  for (const auto& c : cases) {
    const auto plain = PlainWindowsName(c.name, c.extension);
    EXPECT_EQ(plain, c.expected) << c.name;
    EXPECT_TRUE(filetools::IsPlainFileName(plain)) << plain;
  }
  // Long names lose whole characters, never the extension.
  std::string longName(200, 'x');
  for (int i = 0; i < 60; ++i) longName += "ж";
  longName += "\U0001F4FA";
  const auto plain = PlainWindowsName(longName, ".m3u");
  EXPECT_TRUE(filetools::IsPlainFileName(plain));
  EXPECT_EQ(Utf16Units(plain), 255u);
  EXPECT_TRUE(plain.ends_with("ж.m3u"));
}

TEST(NamesTest, NamesInAFolderAreUniqueWithoutRegardToCase) {
  FolderNames names;
  EXPECT_EQ(names.Take("Ёж", ".m3u"), "Ёж.m3u");
  EXPECT_EQ(names.Take("ёж", ".m3u"), "ёж (2).m3u");
  EXPECT_EQ(names.Take("ЁЖ", ".m3u"), "ЁЖ (3).m3u");
  EXPECT_EQ(names.Take("a/b", ".m3u"), "a_b.m3u");
  EXPECT_EQ(names.Take("A_B", ".m3u"), "A_B (2).m3u");
  EXPECT_EQ(names.Take("ёж (2)", ".m3u"), "ёж (2) (2).m3u");
}

TEST(NamesTest, ArchiveFoldersHoldRangesOfNames) {
  const auto plan = [](const std::vector<std::string>& names, std::size_t perFolder) {
    std::string source;
    for (std::size_t i = 0; i < names.size(); ++i) {
      source += "#EXTINF:-1," + names[i] + "\nhttp://h/" + std::to_string(i) + "\n";
    }
    std::vector<std::string> places;
    for (const auto& place : PlanArchive(ParsePlaylist(source).streams, perFolder)) {
      places.push_back(place.folder + "/" + place.file);
    }
    return places;
  };
  EXPECT_EQ(
      plan({"Альфа", "Бета", "Вега", "Гамма", "Дельта", "Жук", "Зета"}, 3),
      (std::vector<std::string>{"А–В/Альфа.m3u", "А–В/Бета.m3u", "А–В/Вега.m3u", "Г–Ж/Гамма.m3u",
                                "Г–Ж/Дельта.m3u", "Г–Ж/Жук.m3u", "З/Зета.m3u"}));
  EXPECT_EQ(plan({"аист", "Акула", "Арбуз", "астра"}, 2),
            (std::vector<std::string>{"АИ–АК/аист.m3u", "АИ–АК/Акула.m3u", "АР–АС/Арбуз.m3u",
                                      "АР–АС/астра.m3u"}));
  // The same name across a boundary: folders still distinct and plain.
  EXPECT_EQ(
      plan({"ТВ: 1", "ТВ: 1", "ТВ: 1"}, 1),
      (std::vector<std::string>{"ТВ_ 1/ТВ_ 1.m3u", "ТВ_ 1 (2)/ТВ_ 1.m3u", "ТВ_ 1 (3)/ТВ_ 1.m3u"}));
}

}  // namespace
}  // namespace morvesk::aggregator
