#include "common/text/ascii.h"

#include <gtest/gtest.h>

namespace morvesk::text {
namespace {

TEST(AsciiTest, ChangesTheCaseOfAsciiLettersAlone) {
  EXPECT_EQ(AsciiLower("HTTP://Ex.ORG/ПУТЬ"), "http://ex.org/ПУТЬ");
  EXPECT_TRUE(EqualsNoCase("User-Agent", "user-AGENT"));
  EXPECT_FALSE(EqualsNoCase("Agent", "Agents"));
  EXPECT_TRUE(StartsWithNoCase("#extinf:-1,T", "#EXTINF:"));
  EXPECT_FALSE(StartsWithNoCase("#EXT", "#EXTINF:"));
}

TEST(AsciiTest, TrimsTheBlanksAskedForAtEitherEnd) {
  EXPECT_EQ(TrimBlanks(" \ta b\t "), "a b");
  EXPECT_EQ(TrimBlanks("\r\nline\r\n"), "\r\nline\r\n");
  EXPECT_EQ(TrimBlanks("\r\nline\r\n", " \r\n"), "line");
  EXPECT_EQ(TrimBlanks(" \t "), "");
  EXPECT_EQ(TrimBlanks(""), "");
  EXPECT_EQ(TrimBlanks("\u00a0x\u00a0"), "\u00a0x\u00a0");
}

}  // namespace
}  // namespace morvesk::text
