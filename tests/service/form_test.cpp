#include "publisher/service/form.h"

#include <gtest/gtest.h>

namespace morvesk::service {
namespace {

TEST(FormTest, DecodesFieldsInBodyOrder) {
  struct Case {
    const char* body;
    FormFields fields;
  };
  const Case cases[] = {
      {"type=query_key&param1=a%2Bb+c%26d%3D&param2=&param3=",
       {{"type", "query_key"}, {"param1", "a+b c&d="}, {"param2", ""}, {"param3", ""}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag", {{"flag", ""}}},
      {"k=%E2%84%96%d0%96", {{"k", "\u2116\u0416"}}},
      {"k=a%41b+%2b%2B%25c%7e", {{"k", "aAb ++%c~"}}},
      {"k=%41%42", {{"k", "AB"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const auto fields = ParseForm(c.body);
    ASSERT_TRUE(fields) << c.body;
    EXPECT_EQ(*fields, c.fields) << c.body;
  }
}

TEST(FormTest, RefusesBrokenEscapes) {
  for (const char* body : {"a=%", "a=%4", "a=%zz", "a%g1=1", "a=%zzbcdef", "a=x%4gabc", "a=%%41bc",
                           "a=%41%4", "a=bcd%"}) {
    EXPECT_FALSE(ParseForm(body)) << body;
  }
}

TEST(FormTest, SingleFieldNeedsExactlyOneOccurrence) {
  const FormFields fields = {{"type", "x"}, {"param1", "1"}, {"param1", "2"}};
  EXPECT_EQ(SingleField(fields, "type"), "x");
  EXPECT_FALSE(SingleField(fields, "param1"));
  EXPECT_FALSE(SingleField(fields, "param2"));
}

}  // namespace
}  // namespace morvesk::service
