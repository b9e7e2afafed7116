#include "publisher/service/log.h"

#include <gtest/gtest.h>

namespace morvesk::service {
namespace {

TEST(LogLineTest, MethodAndPathAreEscapedAndCutShort) {
  const auto time =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'765'700'000'123));
  const std::string longMethod(64 * 1024, 'a');
  const struct {
    std::string method;
    std::string path;
    std::string shown;  // method and path as the line shows them
  } cases[] = {
      {"GET", "/morvesk/content.m3u", "GET /morvesk/content.m3u"},
      {"GET", "/morvesk/a b\\c", "GET /morvesk/a\\x20b\\x5cc"},
      {"P\x01ST", "/x\r\n2026 GET /forged", "P\\x01ST /x\\x0d\\x0a2026\\x20GET\\x20/forged"},
      {longMethod, "/", std::string(16, 'a') + "... /"},
      {"\xff\xfe" + longMethod, "/", "\\xff\\xfe" + std::string(14, 'a') + "... /"},
      {"GET", "/" + std::string(600, 'p'), "GET /" + std::string(511, 'p') + "..."},
      {"", "", " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLogLine(time, c.method, c.path, 400, 0, ""),
              "2025-12-14T08:13:20.123Z " + c.shown + " 400 0")
        << c.shown;
  }
  EXPECT_EQ(FormatLogLine(time, "POST", "/morvesk/main.php", 200, 79, "request too large"),
            "2025-12-14T08:13:20.123Z POST /morvesk/main.php 200 79 request too large");
}

}  // namespace
}  // namespace morvesk::service
