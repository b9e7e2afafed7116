#include "publisher/aggregator/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/text/text.h"
#include "common/util/filetools/plain_names.h"
#include "publisher/aggregator/archive_plan.h"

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

TEST(NamesTest, LongNamesAreCutToTheirBudget) {
  const std::string prefix(240, 'p');
  const struct {
    std::string name;
    std::size_t maxUnits;
    std::string expected;
  } cases[] = {
      // A character of two units that would cross the limit is left out whole.
      {"ab\U0001F4FAc", 3, "ab"},
      {"ab\U0001F4FAc", 4, "ab\U0001F4FA"},
      {"\U0001F4FA", 1, "\U0001F4FA"},  // one character stays whatever its size
      {prefix + " ...", 242, prefix},   // what the cut leaves at the end is trimmed
      {"CON" + std::string(300, ' ') + "x", 100, "_CON"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainWindowsName(c.name, "", c.maxUnits), c.expected);
  // A title of 400,000 characters becomes a full-length name.
  const auto huge = PlainWindowsName(std::string(400000, 'x'), ".m3u");
  EXPECT_EQ(huge, std::string(251, 'x') + ".m3u");
}

TEST(NamesTest, NamesInAFolderAreUniqueAsWindowsComparesThem) {
  const struct {
    const char* name;
    const char* expected;
  } takes[] = {
      {"Ёж", "Ёж.m3u"},
      {"ёж", "ёж (2).m3u"},
      {"ЁЖ", "ЁЖ (3).m3u"},
      {"a/b", "a_b.m3u"},
      {"A_B", "A_B (2).m3u"},
      {"ёж (2)", "ёж (2) (2).m3u"},
      // Dotless ı uppercases to I, and long s to S: the same names on Windows.
      {"I", "I.m3u"},
      {"ı", "ı (2).m3u"},
      {"ſ", "ſ.m3u"},
      {"s", "s (2).m3u"},
      // Full case folding would make these one name; Windows keeps both.
      {"ss", "ss.m3u"},
      {"ß", "ß.m3u"},
  };
  FolderNames names;
  for (const auto& take : takes) EXPECT_EQ(names.Take(take.name, ".m3u"), take.expected);
}

TEST(NamesTest, ArchiveFoldersHoldRangesOfNames) {
  const auto plan = [](const std::vector<std::string>& names, std::size_t perFolder) {
    std::vector<std::string> places;
    for (const auto& place :
         PlanArchive(std::vector<std::string_view>(names.begin(), names.end()), perFolder)) {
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
  // Titles sharing a long beginning: every path short enough for Windows,
  // every name unique in its folder.
  std::vector<std::string> shared;
  for (int i = 0; i < 1000; ++i) shared.push_back(std::string(240, 'k') + std::to_string(i));
  std::set<std::string> seen;
  for (const auto& path : plan(shared, 100)) {
    EXPECT_LE(Utf16Units("content\\" + path), kMaxArchivePathUnits) << path;
    EXPECT_TRUE(seen.insert(path).second) << path;
  }
  EXPECT_EQ(seen.size(), 1000u);
  // A cut never leaves a bracket open: it moves past the bracket's close
  // when that fits, before the bracket when not; a name that opens with a
  // bracket loses the brackets.
  const auto folders = [&plan](const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& path : plan(names, 1)) found.push_back(path.substr(0, path.find('/')));
    return found;
  };
  EXPECT_EQ(folders({"Latvijas Radio 1", "Šlāgeris", "Շողակաթ (480p)", "Շողակաթ (720p)"}),
            (std::vector<std::string>{"L", "Š", "ՇՈՂԱԿԱԹ (480P)", "ՇՈՂԱԿԱԹ (720P)"}));
  EXPECT_EQ(folders({"РБК", "РБК (СПБ)", "РБК (Екатеринбург и Свердловская область)",
                     "РБК (Екатеринбург, Челябинск и Пермь)"}),
            (std::vector<std::string>{"РБК", "РБК (СПБ)", "РБК (2)", "РБК (3)"}));
  EXPECT_EQ(folders({"(Тест) Один", "(Тест) Два", "(Очень длинное название региона) Три",
                     "(Очень длинное название края) Четыре"}),
            (std::vector<std::string>{"(ТЕСТ) О", "(ТЕСТ) Д", "ОЧЕНЬ ДЛИННОЕ НАЗВАНИЕ Р",
                                      "ОЧЕНЬ ДЛИННОЕ НАЗВАНИЕ К"}));
  for (const auto& path :
       plan({"Шансон [Geo", "Шансон [Geo-blocked] (Москва и область и дальше)", "Шансон «Хиты»"},
            1)) {
    const auto folder = text::ToCodePoints(path.substr(0, path.find('/')));
    EXPECT_EQ(std::count(folder.begin(), folder.end(), U'('),
              std::count(folder.begin(), folder.end(), U')'))
        << path;
    EXPECT_EQ(std::count(folder.begin(), folder.end(), U'['),
              std::count(folder.begin(), folder.end(), U']'))
        << path;
    EXPECT_EQ(std::count(folder.begin(), folder.end(), U'\u00AB'),
              std::count(folder.begin(), folder.end(), U'\u00BB'))
        << path;
  }
  // The same name across a boundary: folders still distinct and plain.
  EXPECT_EQ(
      plan({"ТВ: 1", "ТВ: 1", "ТВ: 1"}, 1),
      (std::vector<std::string>{"ТВ_ 1/ТВ_ 1.m3u", "ТВ_ 1 (2)/ТВ_ 1.m3u", "ТВ_ 1 (3)/ТВ_ 1.m3u"}));
}

}  // namespace
}  // namespace morvesk::aggregator
