/*
 * Pins down the exact text WriteJsonText gives: one ASCII line, members in insertion order, a
 * blank after each comma and colon. The result is an optional; a value that JSON cannot express,
 * at whatever depth, makes the whole result nullopt and not a partial text.
 */
#include "common/util/jsontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvesk::jsontext {
namespace {

using Json = nlohmann::ordered_json;

TEST(WriteJsonTextTest, WritesOneAsciiLineInInsertionOrder) {
  Json record = Json::object();
  record["zeta"] = "Привет";
  record["quote\"back\\slash/"] = "a\"b\\c/d";
  record["controls"] = std::string("\x01\x1f\x7f\b\f\n\r\t", 8);
  // U+1F600 lies above U+FFFF, so it is written as a surrogate pair: 0xF600 remains after
  // subtracting 0x10000, giving d83d and de00.
  record["astral"] = "\U0001F600";
  record["ключ"] = "№ё";
  record["null"] = nullptr;
  record["yes"] = true;
  record["no"] = false;
  record["int"] = -42;
  // This value fits neither a signed 64-bit integer nor, exactly, a double.
  record["unsigned"] = std::numeric_limits<std::uint64_t>::max();
  record["list"] = Json::array({1, "x", Json::array(), Json::object()});
  record["alpha"] = Json::object({{"b", 1}, {"a", 2}});

  const std::string expected = R"({"zeta": "\u041f\u0440\u0438\u0432\u0435\u0442", )"
                               R"("quote\"back\\slash/": "a\"b\\c/d", )"
                               R"("controls": "\u0001\u001f\u007f\b\f\n\r\t", )"
                               R"("astral": "\ud83d\ude00", )"
                               R"("\u043a\u043b\u044e\u0447": "\u2116\u0451", )"
                               R"("null": null, "yes": true, "no": false, "int": -42, )"
                               R"("unsigned": 18446744073709551615, )"
                               R"("list": [1, "x", [], {}], )"
                               R"("alpha": {"b": 1, "a": 2}})";
  EXPECT_EQ(WriteJsonText(record), expected);
}

TEST(WriteJsonTextTest, WritesScalarsAtTheTop) {
  EXPECT_EQ(WriteJsonText(Json("x y")), "\"x y\"");
  EXPECT_EQ(WriteJsonText(Json(7)), "7");
  EXPECT_EQ(WriteJsonText(Json()), "null");
  EXPECT_EQ(WriteJsonText(Json::array()), "[]");
  EXPECT_EQ(WriteJsonText(Json::object()), "{}");
  EXPECT_EQ(WriteJsonText(Json("\u00e9\u0080\uffff")), R"("\u00e9\u0080\uffff")");
}

TEST(WriteJsonTextTest, WritesFiniteDoublesAsTheJsonLibraryDoes) {
  EXPECT_EQ(WriteJsonText(Json(0.1)), "0.1");
  // The fraction stays, so that the number reads back as a double and not as an integer.
  EXPECT_EQ(WriteJsonText(Json(2.0)), "2.0");
  EXPECT_EQ(WriteJsonText(Json(-1.5e-7)), "-1.5e-07");
  EXPECT_EQ(WriteJsonText(Json::array({1e300})), "[1e+300]");
}

TEST(WriteJsonTextTest, RefusesWhatCannotBeWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(WriteJsonText(Json(nan)), std::nullopt);
  // The infinity sits two levels down; a bad key, as below, is refused like a bad value.
  EXPECT_EQ(WriteJsonText(Json::object({{"deep", Json::array({1, -inf})}})), std::nullopt);
  EXPECT_EQ(WriteJsonText(Json::object({{"value", "bad \xff byte"}})), std::nullopt);
  EXPECT_EQ(WriteJsonText(Json::object({{"bad \xc3 name", 1}})), std::nullopt);
  EXPECT_EQ(WriteJsonText(Json("\xed\xa0\x80")), std::nullopt);  // an encoded surrogate
  EXPECT_EQ(WriteJsonText(Json::binary({1, 2})), std::nullopt);
}

}  // namespace
}  // namespace morvesk::jsontext
