// The service's FastCGI front end (as nginx reaches the instances), with a
// client that speaks the records themselves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "publisher/service/messages.h"
#include "publisher/service/protocol.h"
#include "settings.h"
#include "tests/support/fastcgi_client.h"
#include "tests/support/param_name.h"
#include "tests/support/process.h"
#include "tests/support/service.h"
#include "tests/support/tempdir.h"

namespace morvesk::service {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxRequestBytes = 256 * 1024;
const std::string kStrace = "/usr/bin/strace";

std::string EnvelopeReply(std::string_view value) {
  const std::string body = Envelope(value);
  return "Status: 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string TextReply(std::string_view status, std::string_view text) {
  return "Status: " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\n\r\n" + std::string(text);
}

test::FastCgiParams Params(std::string method, std::string path, std::string length) {
  test::FastCgiParams params = {{"REQUEST_METHOD", method}, {"SCRIPT_NAME", path}};
  if (!length.empty()) params.emplace_back("CONTENT_LENGTH", length);
  return params;
}

class FastCgiTest : public ::testing::Test {
 protected:
  fs::path Socket() const { return dir_ / "instance.sock"; }
  test::ServiceOptions Options(std::vector<std::string> runUnder = {}) const {
    test::ServiceOptions options;
    options.fastcgiSocket = Socket();
    options.runUnder = std::move(runUnder);
    return options;
  }

  test::TempDir dir_;
  test::TempDir area_;
};

struct RequestCase {
  const char* what;
  test::FastCgiParams params;
  std::string body;
  bool bodyEnds;  // false: the client is still sending when the reply must come
  std::string reply;
  std::string logged;  // the log line after its time
};

const std::string kKeyedForm = "type=x&param1=k&param2=&param3=";
const std::string kOverCap(kMaxRequestBytes + 1, 'a');

class FastCgiRequestTest : public FastCgiTest, public ::testing::WithParamInterface<RequestCase> {};

// Only a post of the script reaches the protocol; a body over the cap is
// refused as soon as it is announced, before it all came.
INSTANTIATE_TEST_SUITE_P(
    Requests, FastCgiRequestTest,
    ::testing::Values(
        RequestCase{"a post of the script", Params("POST", "/morvesk/main.php", "31"), kKeyedForm,
                    true, EnvelopeReply(messages::kUnknownType),
                    "POST /morvesk/main.php 200 " +
                        std::to_string(Envelope(messages::kUnknownType).size()) + " unknown type"},
        RequestCase{"a post without its length", Params("POST", "/morvesk/main.php", ""),
                    kKeyedForm, true, EnvelopeReply(messages::kUnknownType),
                    "POST /morvesk/main.php 200 " +
                        std::to_string(Envelope(messages::kUnknownType).size()) + " unknown type"},
        RequestCase{"a body announced over the cap", Params("POST", "/morvesk/main.php", "262145"),
                    "type=", false, EnvelopeReply(messages::kTooLarge),
                    "POST /morvesk/main.php 200 " +
                        std::to_string(Envelope(messages::kTooLarge).size()) +
                        " request too large"},
        RequestCase{"a body over the cap unannounced", Params("POST", "/morvesk/main.php", ""),
                    kOverCap, true, EnvelopeReply(messages::kTooLarge),
                    "POST /morvesk/main.php 200 " +
                        std::to_string(Envelope(messages::kTooLarge).size()) +
                        " request too large"},
        RequestCase{"a get of the script", Params("GET", "/morvesk/main.php", ""), "", true,
                    TextReply("405 Method Not Allowed", "Not allowed\n"),
                    "GET /morvesk/main.php 405 12"},
        RequestCase{"a post elsewhere", Params("POST", "/morvesk/x\n.php", "31"), kKeyedForm, true,
                    TextReply("404 Not Found", "Not found\n"), "POST /morvesk/x\\x0a.php 404 10"}),
    [](const ::testing::TestParamInfo<RequestCase>& row) {
      return test::ParamName(row.param.what);
    });

TEST_P(FastCgiRequestTest, IsAnsweredAndLogged) {
  const RequestCase& c = GetParam();
  test::TestService service(area_.Path(), Options());
  ASSERT_TRUE(service.Listening()) << service.Log();
  EXPECT_EQ(test::FastCgiRequest(Socket(), c.params, c.body, c.bodyEnds), c.reply);
  // Written before the reply leaves.
  const std::string log = service.Log();
  EXPECT_NE(log.find("Z " + c.logged + "\n"), std::string::npos) << log;
}

// strace would wait for ever for a service that takes its stop signals on a
// thread of its own, so the traced service is stopped directly, before its
// tracer, however the test ends.
struct StopTraced {
  pid_t tracer;
  ~StopTraced() {
    const std::string id = std::to_string(tracer);
    const std::string traced = test::Contents("/proc/" + id + "/task/" + id + "/children");
    if (!traced.empty()) ::kill(std::atoi(traced.c_str()), SIGTERM);
  }
};

// nginx passes a post to another instance only while nothing of the reply
// came: headers and body leave in one write, so an instance killed while it
// answers has sent all or nothing.
TEST_F(FastCgiTest, TheReplyLeavesInOneWrite) {
  if (test::RunProgram(kStrace, {"-o", "/dev/null", "true"}, ".", "").status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const fs::path trace = dir_ / "trace";
  {
    // A leak check cannot run under ptrace.
    test::TestService service(
        area_.Path(),
        Options({kStrace, "-f", "-qq", "-s", "4096", "-e", "trace=write,writev,sendmsg,sendto",
                 "-o", trace.string(), "-E", "ASAN_OPTIONS=detect_leaks=0"}));
    StopTraced stop{service.Pid()};
    ASSERT_TRUE(service.Listening()) << service.Log();
    ASSERT_EQ(test::FastCgiRequest(Socket(), Params("POST", "/morvesk/main.php", "31"), kKeyedForm),
              EnvelopeReply(messages::kUnknownType));
  }  // strace ends with the service, so the trace is complete
  std::istringstream calls(test::Contents(trace));
  int writes = 0;
  for (std::string call; std::getline(calls, call);) {
    if (call.find("Status: 200") == std::string::npos) continue;
    ++writes;
    EXPECT_NE(call.find("</response>"), std::string::npos) << call;
  }
  EXPECT_EQ(writes, 1) << test::Contents(trace);
}

// What is at the socket's path before the instance starts: only a socket
// that nobody listens on any more is replaced.
TEST_F(FastCgiTest, TakesOverOnlyAStaleSocket) {
  ASSERT_TRUE(test::WriteKeyFile(dir_ / "key", settings::ProtectKey));
  const auto start = [&] {
    return test::RunProgram(MORVESK_SERVICE_BINARY,
                            {"--fastcgi", Socket().string(), "--protect-key-file",
                             (dir_ / "key").string(), "--files", area_.Path().string()},
                            ".", "");
  };
  {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    Socket().string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // the file stays, as after a killed instance
    test::TestService service(area_.Path(), Options());
    ASSERT_TRUE(service.Listening()) << service.Log();
    const test::ProgramResult second = start();
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another process listens on " + Socket().string()), std::string::npos)
        << second.err;
    EXPECT_TRUE(test::FastCgiRequest(Socket(), Params("POST", "/morvesk/main.php", ""), ""))
        << "the first one still answers";
  }
  EXPECT_FALSE(fs::exists(Socket())) << "removed when the instance stops";
  test::WriteBytes(Socket(), "not a socket");
  const test::ProgramResult refused = start();
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is not a socket"), std::string::npos) << refused.err;
  EXPECT_EQ(test::Contents(Socket()), "not a socket");
}

}  // namespace
}  // namespace morvesk::service
