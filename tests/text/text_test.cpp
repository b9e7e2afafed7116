/*
 * Checks UTF-8 validation and the conversions between UTF-8, code points, wide text and file
 * system paths. Validation rejects malformed input, while the conversions put U+FFFD in its place.
 */
#include "common/text/text.h"

#include <gtest/gtest.h>

namespace morvesk::text {
namespace {

TEST(TextTest, TellsValidUtf8AroundLongAsciiRuns) {
  const std::string ascii = "0123456789abcdef";
  EXPECT_TRUE(IsValidUtf8(ascii + "Ж" + ascii + "\U0001F600" + ascii + "№"));
  EXPECT_TRUE(IsValidUtf8(""));
  // The split literal keeps "a" out of the hex escape, which would otherwise take it as a further
  // digit.
  for (const std::string bad :
       {"\xff", "\xd0",
        "\xd0"
        "a",
        "\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x84"}) {
    EXPECT_FALSE(IsValidUtf8(ascii + bad + ascii)) << testing::PrintToString(bad);
    EXPECT_FALSE(IsValidUtf8(ascii + "ё" + bad)) << testing::PrintToString(bad);
    EXPECT_FALSE(IsValidUtf8(bad + ascii)) << testing::PrintToString(bad);
  }
}

TEST(TextTest, RepairsInvalidInputInsteadOfThrowing) {
  // The stray 0xFF and the cut-off lead byte 0xC3 each give one U+FFFD.
  EXPECT_EQ(ToCodePoints("a\xff\xc3"), U"a\ufffd\ufffd");
  EXPECT_EQ(ToUtf8(static_cast<char32_t>(0x110000)), "\ufffd");
  EXPECT_EQ(ToUtf8(static_cast<char32_t>(0xD800)), "\ufffd");
  EXPECT_EQ(ToWide("я\xff"), L"я\ufffd");
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));
}

TEST(TextTest, ReplacesLoneSurrogatesOfWideText) {
  const std::wstring wide{L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0xDC00)};
  EXPECT_EQ(FromWide(wide), "a\ufffdb\ufffd");
}

TEST(TextTest, RoundTripsTextAbovePlaneZero) {
  const std::string text = "Папка \U0001F600 №";
  EXPECT_EQ(FromWide(ToWide(text)), text);
  EXPECT_EQ(ToUtf8(ToCodePoints(text)), text);
  // Five letters, two spaces, the emoji and the number sign make nine code points.
  EXPECT_EQ(ToCodePoints(text).size(), 9u);
  EXPECT_EQ(FromFsPath(ToFsPath("папка/файл.m3u")), "папка/файл.m3u");
}

}  // namespace
}  // namespace morvesk::text
