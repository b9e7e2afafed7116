// The management command's output in both encodings it comes in: UTF-16LE
// with a byte-order mark (as wmic writes under Wine and into files), and
// 8-bit text in the ANSI code page with CR CR LF line ends (as wmic writes
// into a pipe on Windows).
#include "common/platform/command_output.h"

#include <gtest/gtest.h>

#include <string>

namespace morvesk::platform {
namespace {

// Windows-1251 for the tests: ASCII unchanged, C0..FF the Cyrillic А..я.
std::string FromCp1251(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xC0) {
      const char32_t letter = 0x0410 + (c - 0xC0);
      out.push_back(static_cast<char>(0xC0 | (letter >> 6)));
      out.push_back(static_cast<char>(0x80 | (letter & 0x3F)));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

// UTF-16LE bytes of UTF-16 code units.
std::string Utf16Le(std::u16string_view units) {
  std::string out;
  for (char16_t unit : units) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

const std::string kBom = "\xFF\xFE";

struct Case {
  const char* what;
  std::string raw;
  std::string text;
};

class DecodeCommandOutputTest : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeCommandOutputTest, GivesUtf8WithLineFeeds) {
  EXPECT_EQ(DecodeCommandOutput(GetParam().raw, FromCp1251), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeCommandOutputTest,
    ::testing::Values(
        // What wmic prints under Wine, byte for byte.
        Case{"wine", kBom + Utf16Le(u"SerialNumber  \r\nNone  \r\n"), "SerialNumber  \nNone  \n"},
        Case{"utf16 cyrillic", kBom + Utf16Le(u"SerialNumber\r\n\u0416\u0436 7 \r\n\r\n"),
             "SerialNumber\n\xD0\x96\xD0\xB6 7 \n\n"},
        Case{"utf16 beyond the basic plane", kBom + Utf16Le(u"SerialNumber\r\n\U0001F600\r\n"),
             "SerialNumber\n\xF0\x9F\x98\x80\n"},
        Case{"utf16 without a mark", Utf16Le(u"SerialNumber\r\nA1\r\n"), "SerialNumber\nA1\n"},
        Case{"utf16 lone surrogate", kBom + Utf16Le(u"S\xD800x"), "S\xEF\xBF\xBDx"},
        Case{"utf16 odd length", kBom + Utf16Le(u"S") + "x", "S\xEF\xBF\xBD"},
        // CR CR LF is a lone CR and a pair: two line ends.
        Case{"ansi pipe", "SerialNumber  \r\r\n\xC6\xE6 7  \r\r\n\r\r\n",
             "SerialNumber  \n\n\xD0\x96\xD0\xB6 7  \n\n\n\n"},
        Case{"mixed line ends", "A\r\r\r\nB\n\rC\r\n\nD\r", "A\n\n\nB\n\nC\n\nD\n"},
        Case{"ansi crlf", "SerialNumber\r\nABC\r\n", "SerialNumber\nABC\n"},
        Case{"lone carriage returns", "SerialNumber\rABC\r\rX", "SerialNumber\nABC\n\nX"},
        Case{"empty", "", ""}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string name = param.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

TEST(DecodeCommandOutput, LeavesUtf16ToItselfWithoutTheCodePage) {
  int calls = 0;
  const CodePageDecoder counting = [&calls](std::string_view bytes) {
    ++calls;
    return std::string(bytes);
  };
  EXPECT_EQ(DecodeCommandOutput(kBom + Utf16Le(u"SerialNumber\r\n"), counting), "SerialNumber\n");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(DecodeCommandOutput("SerialNumber\r\r\n", counting), "SerialNumber\n\n");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace morvesk::platform
