// The service's FastCGI front end (as nginx reaches the instances), with a
// client that speaks the records themselves.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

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
using namespace std::chrono_literals;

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

// The health check's parameters and more, up to the cap on their count.
test::FastCgiParams SixtyFourParams() {
  test::FastCgiParams params = Params("GET", "/morvesk/health", "");
  for (int i = static_cast<int>(params.size()); i < 64; ++i) {
    params.emplace_back("P" + std::to_string(i), "");
  }
  return params;
}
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
                    TextReply("404 Not Found", "Not found\n"), "POST /morvesk/x\\x0a.php 404 10"},
        RequestCase{"the health check", Params("GET", "/morvesk/health", ""), "", true,
                    TextReply("200 OK", "ok\n"), "GET /morvesk/health 200 3 can serve"},
        RequestCase{"a post of the health check", Params("POST", "/morvesk/health", "31"),
                    kKeyedForm, true, TextReply("405 Method Not Allowed", "Not allowed\n"),
                    "POST /morvesk/health 405 12"},
        RequestCase{"64 parameters", SixtyFourParams(), "", true, TextReply("200 OK", "ok\n"),
                    "GET /morvesk/health 200 3 can serve"}),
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

const test::FastCgiParams kScriptPost = Params("POST", "/morvesk/main.php", "31");
const std::string kBegin = test::FastCgiRecord(test::kFastCgiBeginRequest, test::FastCgiBegin());

std::string ParamsStream(const test::FastCgiParams& params) {
  return test::FastCgiRecord(test::kFastCgiParams, test::FastCgiPairs(params)) +
         test::FastCgiRecord(test::kFastCgiParams, "");
}

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// A connection of the test's to the instance, closed when it goes away.
class Client {
 public:
  explicit Client(const fs::path& socket) : fd_(test::FastCgiConnect(socket)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Send(std::string_view bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }
  // What the instance sent until it closed the connection; nullopt when it
  // was still open after guard (only a guard against a hang).
  std::optional<std::string> ReadUntilClosed(std::chrono::seconds guard = 10s) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < end) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 50) != 1) continue;
      char piece[4096];
      const ssize_t received = ::recv(fd_, piece, sizeof piece, 0);
      if (received <= 0) return got;
      got.append(piece, static_cast<std::size_t>(received));
    }
    return std::nullopt;
  }

 private:
  const int fd_;
};

struct StuckCase {
  const char* what;
  std::string sent;
  bool trickled;  // a byte every 100 ms, which would take the request far past the deadline
};

class FastCgiStuckTest : public FastCgiTest, public ::testing::WithParamInterface<StuckCase> {};

INSTANTIATE_TEST_SUITE_P(
    Stuck, FastCgiStuckTest,
    ::testing::Values(StuckCase{"a BEGIN_REQUEST alone", kBegin, false},
                      StuckCase{"parameters that never end",
                                kBegin + test::FastCgiRecord(test::kFastCgiParams,
                                                             test::FastCgiPairs(kScriptPost)),
                                false},
                      StuckCase{"a body that never ends",
                                kBegin + ParamsStream(kScriptPost) +
                                    test::FastCgiRecord(test::kFastCgiStdin, kKeyedForm),
                                false},
                      StuckCase{"a request that trickles in",
                                test::FastCgiRecords(kScriptPost, kKeyedForm), true}),
    [](const ::testing::TestParamInfo<StuckCase>& row) { return test::ParamName(row.param.what); });

// As many such connections as the instance has threads hold each of them
// only until the request's deadline; then a real post is answered.
TEST_P(FastCgiStuckTest, IsDroppedAtTheDeadlineAndTheNextPostIsAnswered) {
  const StuckCase& c = GetParam();
  test::ServiceOptions options = Options();
  options.arguments = {"--fastcgi-threads", "4", "--fastcgi-request-seconds", "1"};
  test::TestService service(area_.Path(), options);
  ASSERT_TRUE(service.Listening()) << service.Log();
  std::vector<std::unique_ptr<Client>> stuck;
  for (int i = 0; i < 4; ++i) {
    stuck.push_back(std::make_unique<Client>(Socket()));
    ASSERT_TRUE(stuck.back()->Send(c.trickled ? c.sent.substr(0, 1) : c.sent));
  }
  std::thread trickle([&] {
    for (std::size_t at = 1; c.trickled && at < c.sent.size(); ++at) {
      std::this_thread::sleep_for(100ms);
      bool anyOpen = false;
      for (auto& client : stuck) anyOpen = client->Send(c.sent.substr(at, 1)) || anyOpen;
      if (!anyOpen) return;
    }
  });
  EXPECT_EQ(test::FastCgiRequest(Socket(), kScriptPost, kKeyedForm),
            EnvelopeReply(messages::kUnknownType));
  for (auto& client : stuck) EXPECT_EQ(client->ReadUntilClosed(), "") << "closed unanswered";
  trickle.join();
  EXPECT_EQ(Count(service.Log(), "Z fastcgi request dropped: not whole within 1 s\n"), 4u)
      << service.Log();
}

struct DroppedCase {
  const char* what;
  std::string sent;
  std::string reason;  // in the log
};

class FastCgiDroppedTest : public FastCgiTest, public ::testing::WithParamInterface<DroppedCase> {};

test::FastCgiParams NumberedParams(int count, std::size_t valueBytes) {
  test::FastCgiParams params;
  for (int i = 0; i < count; ++i)
    params.emplace_back("P" + std::to_string(i), std::string(valueBytes, 'v'));
  return params;
}

// Each parameter in a record of its own, the stream left open.
std::string RecordPerParam(const test::FastCgiParams& params) {
  std::string records;
  for (const auto& param : params) {
    records += test::FastCgiRecord(test::kFastCgiParams, test::FastCgiPairs({param}));
  }
  return records;
}

// Over a cap, or against the rules of a responder's request: dropped as soon
// as it shows, before the bytes a length announces are waited for.
INSTANTIATE_TEST_SUITE_P(
    Dropped, FastCgiDroppedTest,
    ::testing::Values(
        DroppedCase{"a parameter announced at a gibibyte",
                    kBegin + test::FastCgiRecord(test::kFastCgiParams,
                                                 std::string("\x04\xc0\x00\x00\x00NAME", 9)),
                    "parameters over 16384 bytes"},
        DroppedCase{"parameters over 16 KiB", kBegin + RecordPerParam(NumberedParams(17, 1000)),
                    "parameters over 16384 bytes"},
        DroppedCase{"65 parameters", kBegin + ParamsStream(NumberedParams(65, 0)),
                    "more than 64 parameters"},
        DroppedCase{"a record of version 2",
                    test::FastCgiRecord(test::kFastCgiBeginRequest, test::FastCgiBegin(), 1, 2),
                    "not a FastCGI 1 record"},
        DroppedCase{"parameters before a BEGIN_REQUEST", ParamsStream(kScriptPost),
                    "no responder's BEGIN_REQUEST first"},
        DroppedCase{"an authorizer's BEGIN_REQUEST",
                    test::FastCgiRecord(test::kFastCgiBeginRequest, test::FastCgiBegin(2)),
                    "no responder's BEGIN_REQUEST first"},
        DroppedCase{
            "a record of another request",
            kBegin + test::FastCgiRecord(test::kFastCgiParams, test::FastCgiPairs(kScriptPost), 2),
            "a record of another request"},
        DroppedCase{"an aborted request",
                    kBegin + test::FastCgiRecord(test::kFastCgiAbortRequest, ""),
                    "the request was aborted"},
        DroppedCase{"a parameter cut short",
                    kBegin + test::FastCgiRecord(test::kFastCgiParams, "\x04\x05NAM") +
                        test::FastCgiRecord(test::kFastCgiParams, ""),
                    "a parameter cut short"}),
    [](const ::testing::TestParamInfo<DroppedCase>& row) {
      return test::ParamName(row.param.what);
    });

TEST_P(FastCgiDroppedTest, IsDroppedUnansweredAndLoggedAndTheNextPostIsAnswered) {
  const DroppedCase& c = GetParam();
  test::TestService service(area_.Path(), Options());
  ASSERT_TRUE(service.Listening()) << service.Log();
  Client client(Socket());
  ASSERT_TRUE(client.Send(c.sent));
  EXPECT_EQ(client.ReadUntilClosed(), "");
  EXPECT_NE(service.Log().find("Z fastcgi request dropped: " + c.reason + "\n"), std::string::npos)
      << service.Log();
  EXPECT_EQ(test::FastCgiRequest(Socket(), kScriptPost, kKeyedForm),
            EnvelopeReply(messages::kUnknownType));
}

// Sockets the instance holds open: its listening one and its connections.
std::size_t OpenSockets(pid_t pid) {
  std::size_t sockets = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(entry.path(), error).string().starts_with("socket:")) ++sockets;
  }
  return sockets;
}

TEST_F(FastCgiTest, SigtermEndsTheInstanceWithinASecondWhateverConnectionsAreOpen) {
  test::TestService service(area_.Path(), Options());
  ASSERT_TRUE(service.Listening()) << service.Log();
  const std::size_t before = OpenSockets(service.Pid());
  std::vector<std::unique_ptr<Client>> open;
  for (const std::string& sent : {kBegin, kBegin, kBegin, kBegin, std::string()}) {
    open.push_back(std::make_unique<Client>(Socket()));
    ASSERT_TRUE(open.back()->Send(sent));
  }
  // Each of its four threads holds one of them; the fifth waits.
  for (int i = 0; i < 500 && OpenSockets(service.Pid()) < before + 4; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(OpenSockets(service.Pid()), before + 4);
  EXPECT_TRUE(service.StopsWithin(1000ms)) << service.Log();
}

// Runs check in a child process as nobody, in the given groups alone; its verdict.
template <typename Check>
bool AsNobody(const std::vector<gid_t>& groups, Check check) {
  const pid_t child = fork();
  if (child == 0) {
    const bool dropped =
        setgroups(groups.size(), groups.data()) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    _exit(dropped && check() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FastCgiTest, TheSocketIsOpenToTheInstancesUserAndTheGivenGroupAlone) {
  const bool root = geteuid() == 0;
  const group* given = root ? getgrnam("www-data") : getgrgid(getgid());
  ASSERT_NE(given, nullptr);
  const gid_t groupId = given->gr_gid;
  test::ServiceOptions options = Options();
  options.arguments = {"--socket-group", given->gr_name};
  fs::permissions(dir_.Path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  test::TestService service(area_.Path(), options);
  ASSERT_TRUE(service.Listening()) << service.Log();
  struct stat info {};
  ASSERT_EQ(::lstat(Socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(info.st_gid, groupId);
  if (root) {
    const auto connects = [this] {
      const int fd = test::FastCgiConnect(Socket());
      if (fd >= 0) ::close(fd);
      return fd >= 0;
    };
    EXPECT_FALSE(AsNobody({}, connects)) << "a user outside the group";
    EXPECT_TRUE(AsNobody({groupId}, connects)) << "a member of the group";
  }

  ASSERT_TRUE(test::WriteKeyFile(dir_ / "key", settings::ProtectKey));
  const test::ProgramResult refused = test::RunProgram(
      MORVESK_SERVICE_BINARY,
      {"--fastcgi", (dir_ / "other.sock").string(), "--socket-group", "no-such-group-here",
       "--protect-key-file", (dir_ / "key").string(), "--files", area_.Path().string()},
      ".", "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "morvesk-service: there is no group no-such-group-here\n");
  EXPECT_FALSE(fs::exists(dir_ / "other.sock"));
}

// The reason names local paths: the log has it, the answer does not. A
// check asked every second is logged when its answer changes.
TEST_F(FastCgiTest, TheHealthCheckFailsWhileNoRunCanBeServedAndLogsOnlyChanges) {
  test::ServiceOptions options = Options();
  const fs::path list = dir_ / "list.json";
  options.listFile = list;
  test::TestService service(area_.Path(), options);
  ASSERT_TRUE(service.Listening()) << service.Log();
  const auto health = [&] {
    return test::FastCgiRequest(Socket(), Params("GET", "/morvesk/health", ""), "");
  };
  const std::string unavailable = TextReply("503 Service Unavailable", "unavailable\n");
  const std::string available = TextReply("200 OK", "ok\n");
  EXPECT_EQ(health(), unavailable);
  EXPECT_EQ(health(), unavailable);
  test::WriteBytes(list, "{\"files_list\":[]}");
  EXPECT_EQ(health(), available);
  EXPECT_EQ(health(), available);
  fs::remove(list);
  EXPECT_EQ(health(), unavailable);
  const std::string log = service.Log();
  const std::string failed =
      "Z GET /morvesk/health 503 12 cannot serve: cannot read the list file " + list.string() +
      "\n";
  EXPECT_EQ(Count(log, "GET /morvesk/health"), 3u) << log;
  EXPECT_EQ(Count(log, failed), 2u) << log;
  EXPECT_EQ(Count(log, "Z GET /morvesk/health 200 3 can serve\n"), 1u) << log;
}

// nginx's admin listener passes a scrape on as a GET of the metrics path:
// the reply is the instance's text with the posts answered so far, and a
// scrape every few seconds is logged only when its status changes.
TEST_F(FastCgiTest, AScrapeGetsThePostsCountedSoFarAndIsLoggedWhenItsStatusChanges) {
  test::TestService service(area_.Path(), Options());
  ASSERT_TRUE(service.Listening()) << service.Log();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(test::FastCgiRequest(Socket(), Params("POST", "/morvesk/main.php", "31"), kKeyedForm),
              EnvelopeReply(messages::kUnknownType));
  }
  const auto scrape = [&] {
    return test::FastCgiRequest(Socket(), Params("GET", "/morvesk/metrics", ""), "")
        .value_or("no reply");
  };
  const std::string reply = scrape();
  const std::size_t bodyAt = reply.find("\r\n\r\n") + 4;
  const std::string body = reply.substr(bodyAt);
  EXPECT_EQ(reply.substr(0, bodyAt),
            "Status: 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_NE(body.find("\nmorvesk_service_requests_total{outcome=\"refused\",type=\"other\"} 2\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\nprocess_start_time_seconds "), std::string::npos) << body;
  EXPECT_EQ(scrape().substr(0, bodyAt - 4).rfind("Status: 200 OK\r\n", 0), 0u);
  EXPECT_EQ(test::FastCgiRequest(Socket(), Params("POST", "/morvesk/metrics", "31"), kKeyedForm),
            TextReply("405 Method Not Allowed", "Not allowed\n"));
  const std::string log = service.Log();
  EXPECT_EQ(Count(log, "GET /morvesk/metrics 200"), 1u) << log;
  EXPECT_EQ(Count(log, "Z POST /morvesk/metrics 405 12\n"), 1u) << log;
}

}  // namespace
}  // namespace morvesk::service
