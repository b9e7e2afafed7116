#include "common/util/strtools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/text.h"
#include "tests/support/param_name.h"

namespace morvesk::strtools {
namespace {

struct GetValueCase {
  const char* what;
  std::string line;
  int index;
  std::string begTag;
  std::string endTag;
  bool trim;
  std::string expected;
  friend std::ostream& operator<<(std::ostream& out, const GetValueCase& c) {
    return out << c.what;
  }
};

class GetValueTest : public testing::TestWithParam<GetValueCase> {};

TEST_P(GetValueTest, ReturnsTheValue) {
  const GetValueCase& c = GetParam();
  EXPECT_EQ(GetValue(c.line, c.index, c.begTag, c.endTag, c.trim), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetValueTest,
    testing::Values(
        GetValueCase{"trimmed", "<a> x </a>", 1, "<a>", "</a>", true, "x"},
        GetValueCase{"untrimmed", "<a> x </a>", 1, "<a>", "</a>", false, " x "},
        GetValueCase{"index 0 is 1", "<a>1</a><a>2</a>", 0, "<a>", "</a>", true, "1"},
        GetValueCase{"negative index is 1", "<a>1</a><a>2</a>", -7, "<a>", "</a>", true, "1"},
        GetValueCase{"second", "<a>1</a><a>2</a>", 2, "<a>", "</a>", true, "2"},
        GetValueCase{"index beyond", "<a>1</a><a>2</a>", 3, "<a>", "</a>", true, ""},
        GetValueCase{"overlap counts once", "aaa1|aa2|", 1, "aa", "|", true, "a1"},
        GetValueCase{"next after overlap", "aaa1|aa2|", 2, "aa", "|", true, "2"},
        GetValueCase{"three letters, one occurrence", "aaa|", 2, "aa", "|", true, ""},
        GetValueCase{"empty begin tag, any index", "abc|def|", 5, "", "|", true, "abc"},
        GetValueCase{"empty end tag", "<a>xyz</a>", 1, "<a>", "", true, ""},
        GetValueCase{"begin tag at the end", "xyz<a>", 1, "<a>", "</a>", true, ""},
        GetValueCase{"no end tag", "<a>xyz", 1, "<a>", "</a>", true, ""},
        GetValueCase{"adjacent tags", "<a></a>", 1, "<a>", "</a>", true, ""},
        GetValueCase{"end tag before begin", "</a>x<a>y</a>", 1, "<a>", "</a>", true, "y"},
        GetValueCase{"overlapping end tag unseen", "abcXbc", 1, "ab", "bc", true, "cX"},
        GetValueCase{"begin tags inside a value count", "<a>x<a>y</a>", 2, "<a>", "</a>", true,
                     "y"},
        GetValueCase{"same tag, between 2nd and 3rd", "|1|2|3|", 2, "|", "|", true, "2"},
        GetValueCase{"white space only", "<a> \t\r\n\v\f </a>", 1, "<a>", "</a>", true, ""},
        GetValueCase{"inside white space stays", "<a> a \t b </a>", 1, "<a>", "</a>", true,
                     "a \t b"},
        GetValueCase{"Unicode white space", "<a>\u3000\u00a0\u0085значение\u2029\u202f</a>", 1,
                     "<a>", "</a>", true, "значение"},
        GetValueCase{"zero-width space is no white space", "<a>\u200bx\ufeff</a>", 1, "<a>", "</a>",
                     true, "\u200bx\ufeff"},
        GetValueCase{"Cyrillic tags", "<ответ>данные</ответ>", 1, "<ответ>", "</ответ>", true,
                     "данные"},
        GetValueCase{"tags above U+FFFF", "\U0001F600й\U0001F600ж\U0001F601", 2, "\U0001F600",
                     "\U0001F601", true, "ж"},
        GetValueCase{"invalid bytes read as U+FFFD", "<a>\xff</a>", 1, "<a>", "</a>", true,
                     "\ufffd"}),
    [](const auto& row) { return test::ParamName(row.param.what); });

struct GetValuesCase {
  const char* what;
  std::string line;
  std::string begTag;
  std::string endTag;
  bool trim;
  std::vector<std::string> expected;
  friend std::ostream& operator<<(std::ostream& out, const GetValuesCase& c) {
    return out << c.what;
  }
};

class GetValuesTest : public testing::TestWithParam<GetValuesCase> {};

TEST_P(GetValuesTest, ReturnsEveryValue) {
  const GetValuesCase& c = GetParam();
  EXPECT_EQ(GetValues(c.line, c.begTag, c.endTag, c.trim), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetValuesTest,
    testing::Values(
        GetValuesCase{"empty values included",
                      "<a>1</a> <a> 2 </a><a></a>",
                      "<a>",
                      "</a>",
                      true,
                      {"1", "2", ""}},
        GetValuesCase{"untrimmed", "<a> 1 </a>", "<a>", "</a>", false, {" 1 "}},
        GetValuesCase{"no begin tag", "text", "<a>", "</a>", true, {}},
        GetValuesCase{"last begin tag unclosed", "<a>1</a><a>2", "<a>", "</a>", true, {"1"}},
        GetValuesCase{
            "begin tag inside a value", "<a>x<a>y</a>z</a>", "<a>", "</a>", true, {"x<a>y"}},
        GetValuesCase{"same tag pairs 1-2, 3-4", "|1|2|3|4|", "|", "|", true, {"1", "3"}},
        GetValuesCase{"empty begin tag splits", "a|b|c", "", "|", true, {"a", "b"}},
        GetValuesCase{"empty end tag", "<a>1<a>2", "<a>", "", true, {"", ""}},
        GetValuesCase{"both tags empty", "abc", "", "", true, {}},
        GetValuesCase{"Cyrillic", "«один» «два»", "«", "»", true, {"один", "два"}}),
    [](const auto& row) { return test::ParamName(row.param.what); });

TEST(GetValueTest, DisagreesWithGetValuesWhenAValueHoldsTheBeginTag) {
  const std::string line = "<a>x<a>y</a>z</a><a>w</a>";
  EXPECT_EQ(GetValue(line, 2, "<a>", "</a>"), "y");
  EXPECT_EQ(GetValues(line, "<a>", "</a>"), (std::vector<std::string>{"x<a>y", "w"}));
}

struct JsonDataCase {
  std::string text;
  std::string expected;
  friend std::ostream& operator<<(std::ostream& out, const JsonDataCase& c) {
    return out << c.text;
  }
};

class JsonDataTest : public testing::TestWithParam<JsonDataCase> {};

TEST_P(JsonDataTest, CutsFromFirstOpeningToLastClosingBrace) {
  EXPECT_EQ(json_data(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDataTest,
    testing::Values(JsonDataCase{"xx{\"a\": 1}yy", "{\"a\": 1}"}, JsonDataCase{"no braces", ""},
                    JsonDataCase{"{ unclosed", ""}, JsonDataCase{"unopened }", ""},
                    JsonDataCase{"} before {", ""}, JsonDataCase{"a{b}c}d", "{b}c}"},
                    JsonDataCase{"}x{y}", "{y}"},
                    JsonDataCase{"ответ: {\"ключ\": \"№\"} конец", "{\"ключ\": \"№\"}"}),
    [](const auto& row) { return test::ParamName(row.index, row.param.text); });

struct MaskFilterCase {
  const char* what;
  std::string text;
  std::string mask;
  std::string change;
  std::string trim;
  std::string expected;
  friend std::ostream& operator<<(std::ostream& out, const MaskFilterCase& c) {
    return out << c.what;
  }
};

class MaskFilterTest : public testing::TestWithParam<MaskFilterCase> {};

TEST_P(MaskFilterTest, ReplacesCharactersOutsideTheMask) {
  const MaskFilterCase& c = GetParam();
  EXPECT_EQ(MaskFilter(c.text, c.mask, c.change, c.trim), c.expected) << c.what;
}

const std::string kDefaults(kDefaultMaskChars);

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskFilterTest,
    testing::Values(MaskFilterCase{"alphabet kept", "Ёлка №1 {x~y} ЯЮЭ яюэ", kDefaults, "_", "",
                                   "Ёлка №1 {x~y} ЯЮЭ яюэ"},
                    MaskFilterCase{"tab and line feed", "a\tb\n", kDefaults, "_", "", "a_b_"},
                    MaskFilterCase{"one replacement per character", "café\U0001F600ї", kDefaults,
                                   "_", "", "caf___"},
                    MaskFilterCase{"empty mask replaces all", "аbc", "", "_", "", "___"},
                    MaskFilterCase{"empty change deletes", "а\tб\nв", kDefaults, "", "", "абв"},
                    MaskFilterCase{"long change", "a\tb", kDefaults, "[?]", "", "a[?]b"},
                    MaskFilterCase{"replacements at the ends trimmed", "\t\ta\tb\n", kDefaults, "_",
                                   "_", "a_b"},
                    MaskFilterCase{"trim set of several characters", "-=x=-", kDefaults, "_", "=-",
                                   "x"},
                    MaskFilterCase{"Cyrillic mask", "абвгд", "дба", "*", "", "аб**д"},
                    MaskFilterCase{"Cyrillic change and trim", "\x01я\x01", "я", "ж", "ж", "я"}),
    [](const auto& row) { return test::ParamName(row.param.what); });

TEST(MaskFilterTest, DefaultSetHoldsTheCipherAlphabet) {
  EXPECT_EQ(MaskFilter("Привет, Мир! №5"), "Привет, Мир! №5");
  EXPECT_EQ(MaskFilter("x\u00a0y"), "x_y");
  EXPECT_EQ(MaskFilter("x\u00a0y", kDefaultMaskChars, "-", "-"), "x-y");
}

// The 29 white-space characters, and neighbours of them that are not.
const std::u32string kWhiteSpace =
    U"\u0009\u000a\u000b\u000c\u000d\u001c\u001d\u001e\u001f\u0020\u0085\u00a0\u1680"
    U"\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f"
    U"\u205f\u3000";
const std::u32string kNotWhiteSpace =
    U"\u0008\u000e\u001b\u0021\u0084\u0086\u00a1\u167f\u1681\u180e\u1fff\u200b\u2027\u202a"
    U"\u202e\u2030\u205e\u2060\u2fff\u3001\ufeff";

std::string Utf8(char32_t c) { return text::ToUtf8(c); }

TEST(TrimTest, RemovesExactlyTheTwentyNineWhiteSpaceCharacters) {
  ASSERT_EQ(kWhiteSpace.size(), 29u);
  std::string all;
  for (char32_t c : kWhiteSpace) all += Utf8(c);
  EXPECT_EQ(Trim(all + "x" + all + "y" + all), "x" + all + "y");
  for (char32_t c : kNotWhiteSpace) {
    const std::string kept = Utf8(c) + "x" + Utf8(c);
    EXPECT_EQ(Trim(" " + kept + "\t"), kept) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace morvesk::strtools
