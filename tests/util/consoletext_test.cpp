/*
 * Runs one table of raw texts through both console filters. They differ in one point:
 * ShownServiceText keeps line feeds and tabs, which ShownName turns into question marks.
 */
#include "common/util/consoletext.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/param_name.h"

namespace morvesk::consoletext {
namespace {

struct ShownCase {
  std::string raw;
  std::string name;     // as ShownName shows it
  std::string service;  // as ShownServiceText shows it
  friend std::ostream& operator<<(std::ostream& out, const ShownCase& c) {
    // PrintToString escapes the raw text, so a failure report does not itself send control
    // characters to the console.
    return out << testing::PrintToString(c.raw);
  }
};

class ShownTest : public testing::TestWithParam<ShownCase> {};

TEST_P(ShownTest, PutsNoControlCharacterOnTheConsole) {
  EXPECT_EQ(ShownName(GetParam().raw), GetParam().name);
  EXPECT_EQ(ShownServiceText(GetParam().raw), GetParam().service);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShownTest,
    testing::Values(ShownCase{"Плейлист №1.m3u", "Плейлист №1.m3u", "Плейлист №1.m3u"},
                    ShownCase{"a\x1b]0;t\a"
                              "b.exe",
                              "a?]0;t?b.exe", "a?]0;t?b.exe"},
                    ShownCase{"line\nnext\tcol\r", "line?next?col?", "line\nnext\tcol?"},
                    ShownCase{std::string("nul\0end", 7), "nul?end", "nul?end"},
                    ShownCase{"del\x7f c1\u0085\u009b end\u00a0", "del? c1?? end\u00a0",
                              "del? c1?? end\u00a0"},
                    // A C1 control in UTF-8 is caught; a byte that is no UTF-8 shows as U+FFFD.
                    ShownCase{"\xc2\x9b\xff", "?\ufffd", "?\ufffd"}),
    [](const auto& row) { return test::ParamName(row.index, row.param.raw); });

}  // namespace
}  // namespace morvesk::consoletext
