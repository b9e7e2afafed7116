/*
 * Checks how a serial number is cut out of a text report, and how a hardware address is found and
 * written as text. The report and formatting tests compare fixed inputs with exact text, so they
 * run alike on any machine. The last two tests ask the machine itself and can check only the form,
 * range and stability of the answer.
 */
#include "program/exchange/deviceinfo.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/platform/device.h"

namespace morvesk::deviceinfo {
namespace {

struct ReportCase {
  const char* name;
  std::string report;
  std::string serial;
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class SerialNumberFromReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(SerialNumberFromReportTest, Extracts) {
  EXPECT_EQ(SerialNumberFromReport(GetParam().report), GetParam().serial);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, SerialNumberFromReportTest,
    testing::Values(ReportCase{"typical", "SerialNumber  \nMB-1234-XYZ  \n\n\n", "MB-1234-XYZ"},
                    ReportCase{"inner_blanks_kept", "SerialNumber\n  To be filled by O.E.M.  \n",
                               "To be filled by O.E.M."},
                    ReportCase{"cyrillic_and_quotes", "SerialNumber\nЖ7 \"q\" \\b\n",
                               "Ж7 \"q\" \\b"},
                    ReportCase{"several_boards", "SerialNumber\nAAA  \nBBB\n\n", "AAA  \nBBB"},
                    ReportCase{"marker_inside_ends_value", "SerialNumber\nAB@@@CD\n", "AB"},
                    ReportCase{"text_before_header_ignored", "junk\nSerialNumber\nX1\n", "X1"},
                    ReportCase{"nothing_after_header", "SerialNumber  \n\n  \n", ""},
                    ReportCase{"header_in_other_case", "serialnumber\nX1\n", ""},
                    ReportCase{"no_header", "X1\n", ""}, ReportCase{"empty", "", ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(FormatMacAddressTest, DropsLeadingZerosAndGroupsFromTheLeft) {
  // Digits are paired from the left after leading zeros are dropped. 0x0A1B2C3D4E5F becomes the
  // eleven digits a1b2c3d4e5f, so the last group is the lone f.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0xF01A2B3C4D5E, "f0-1a-2b-3c-4d-5e"},
      {0x001A2B3C4D5E, "1a-2b-3c-4d-5e"},
      {0x0A1B2C3D4E5F, "a1-b2-c3-d4-e5-f"},
      {0x00000000ABCD, "ab-cd"},
      {0x123, "12-3"},
      {0x7, "7"},
      {0, "0"},
  };
  for (const auto& [address, text] : cases) EXPECT_EQ(FormatMacAddress(address), text) << address;
}

TEST(GetMacAddressNumberTest, IsOneWellFormedAddressForTheWholeRun) {
  const std::string first = GetMacAddressNumber();
  // Up to five full pairs may be followed by one group of one or two digits, which allows for a
  // shortened address.
  EXPECT_TRUE(
      std::regex_match(first, std::regex("[0-9a-f]{2}(-[0-9a-f]{2}){0,4}(-[0-9a-f]{1,2})?")))
      << first;
  EXPECT_EQ(GetMacAddressNumber(), first);
}

TEST(NodeIdentifierTest, IsAHardwareAddressWhenPresent) {
  const std::optional<std::uint64_t> node = platform::NodeIdentifier();
  // A machine without such an adapter is a valid place to run, so the test is skipped there
  // instead of failing.
  if (!node) GTEST_SKIP() << "no adapter with a hardware address here";
  EXPECT_NE(*node, 0u);
  EXPECT_LT(*node, std::uint64_t{1} << 48);
}

}  // namespace
}  // namespace morvesk::deviceinfo
