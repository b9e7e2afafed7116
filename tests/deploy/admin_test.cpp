// nginx's admin listener in the deployed layout (scripts/serve.sh: the
// template's @ADMIN_LISTEN@ on the test port's neighbour): the figures of
// the instance on socket N at /morvesk/metrics/N, nginx's stub_status and
// the aggregator's status page, for the allowed addresses alone and never on
// the public listener.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/deploy/layout_runs.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/service.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

const std::string kAdmin =
    "https://localhost:" + std::to_string(MORVESK_TEST_PORT + MORVESK_OFFSET_ADMIN);
const std::string kPublic = "https://localhost:" + std::to_string(MORVESK_TEST_PORT);
const std::vector<std::string> kAdminPaths = {"/morvesk/metrics/1", "/morvesk/metrics/2",
                                              "/morvesk/nginx-status", "/morvesk/status.html"};

// The value of the sample named so (name and labels) in a scrape; -1 without it.
double SampleValue(const std::string& text, const std::string& series) {
  const std::size_t at = text.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::stod(text.substr(at + series.size() + 2));
}

// The group nginx's workers run as, from the configuration serve.sh wrote.
std::string WorkersGroup(const ServedLayout& layout) {
  std::smatch user;
  const std::string conf = Contents(layout.WorkDir() / "nginx.conf");
  return std::regex_search(conf, user, std::regex("^user \\S+ (\\S+);")) ? user[1].str() : "";
}

class AdminTest : public LayoutTest {
 protected:
  LayoutOptions WithPage(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.end(), {"--status-page", page_.string()});
    return LayoutOptions{{area_}, 2, arguments};
  }

  fs::path page_ = dir_ / "aggregate" / "status.html";
};

// A scrape of /morvesk/metrics/N reaches instance N alone (its log has it)
// and counts what that instance answered; both together count every run.
TEST_F(AdminTest, EachInstancesFiguresComeFromItsOwnSocket) {
  ServedLayout layout(area_);
  ASSERT_TRUE(layout.Serving());
  for (int run = 0; run < 3; ++run) EXPECT_EQ(RunItem("1"), kItemOneDone) << run;
  double requestFiles = 0;
  for (int n = 1; n <= 2; ++n) {
    const Fetched scrape = Fetch(kAdmin + "/morvesk/metrics/" + std::to_string(n));
    EXPECT_EQ(scrape.status, 200);
    EXPECT_EQ(scrape.type, "text/plain; version=0.0.4; charset=utf-8");
    const double ok = SampleValue(
        scrape.body, R"(morvesk_service_requests_total{outcome="ok",type="request_file"})");
    EXPECT_GE(ok, 0) << scrape.body;
    requestFiles += ok;
    EXPECT_NE(scrape.body.find("\nmorvesk_service_generation_info{generation=\"g-"),
              std::string::npos)
        << scrape.body;
    for (int other = 1; other <= 2; ++other) {
      const std::string log =
          Contents(layout.WorkDir() / ("instance-" + std::to_string(other) + ".log"));
      EXPECT_EQ(Count(log, "GET /morvesk/metrics 200"), other <= n ? 1u : 0u)
          << "instance " << other << " after a scrape of " << n << ":\n"
          << log;
    }
  }
  EXPECT_EQ(requestFiles, 3);
}

// The workers read the page as its group: a page of another group is
// refused, and the page is never kept by a cache.
TEST_F(AdminTest, NginxsStatusAndTheStatusPageOfTheWorkersGroup) {
  ServedLayout layout(WithPage());
  ASSERT_TRUE(layout.Serving());
  const Fetched status = Fetch(kAdmin + "/morvesk/nginx-status");
  EXPECT_EQ(status.status, 200);
  EXPECT_TRUE(status.body.starts_with("Active connections: ")) << status.body;
  EXPECT_EQ(Fetch(kAdmin + "/morvesk/status.html").status, 404);

  const std::string html = "<!DOCTYPE html>\n<p>Последние запуски</p>\n";
  fs::create_directories(page_.parent_path());
  WriteBytes(page_, html);
  const group* workers = getgrnam(WorkersGroup(layout).c_str());
  ASSERT_NE(workers, nullptr) << Contents(layout.WorkDir() / "nginx.conf");
  ASSERT_EQ(chown(page_.c_str(), static_cast<uid_t>(-1), workers->gr_gid), 0);
  ASSERT_EQ(chmod(page_.c_str(), 0640), 0);
  const Fetched page = Fetch(kAdmin + "/morvesk/status.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_EQ(page.cacheControl, "no-store");
  EXPECT_EQ(page.body, html);
  // Root's workers are another user, who reads the page by its group alone.
  if (geteuid() != 0) return;
  ASSERT_EQ(chown(page_.c_str(), static_cast<uid_t>(-1), 0), 0);
  EXPECT_EQ(Fetch(kAdmin + "/morvesk/status.html").status, 403);
}

// The public listener has none of the admin paths, the admin listener
// takes GETs alone, and from an address it does not allow nothing at all.
TEST_F(AdminTest, OnlyTheAllowedAddressesReachItAndThePublicListenerNever) {
  {
    ServedLayout layout(WithPage());
    ASSERT_TRUE(layout.Serving());
    for (const std::string& path : kAdminPaths) {
      EXPECT_EQ(Fetch(kPublic + path).status, 404) << path;
      EXPECT_EQ(Fetch(kAdmin + path, "", "POST").status, 403) << path;
    }
  }
  ServedLayout layout(WithPage({"--admin-allow", "10.9.9.9,fd00::/8"}));
  ASSERT_TRUE(layout.Serving());
  for (const std::string& path : kAdminPaths) {
    EXPECT_EQ(Fetch(kAdmin + path).status, 403) << path;
  }
  EXPECT_EQ(RunItem("1"), kItemOneDone);
}

// serve.sh takes the allowed addresses into nginx's configuration, so
// anything but addresses and networks is refused before anything starts.
TEST_F(AdminTest, AnAllowedAddressThatIsNoAddressIsRefused) {
  const ProgramResult refused = RunProgram(
      MORVESK_SOURCE_DIR "/scripts/serve.sh",
      {"--port", std::to_string(MORVESK_TEST_PORT), "--cert", MORVESK_TEST_CERT_DIR "/server.pem",
       "--key", MORVESK_TEST_CERT_DIR "/server.key", "--protect-key-file",
       MORVESK_TEST_CERT_DIR "/server.key", "--area", area_.string(), "--service",
       MORVESK_SERVICE_BINARY, "--admin-allow", "127.0.0.1,all; allow all"},
      ".", "", 30);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out + refused.err,
            "--admin-allow takes IPv4 and IPv6 addresses and networks, not all; allow all\n");
}

}  // namespace
}  // namespace morvesk::test
