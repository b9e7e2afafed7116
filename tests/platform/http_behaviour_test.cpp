// One table of behaviour cases for the HTTP client, run through http-probe:
// natively it is the POSIX client; tests/wine/run.sh points
// MORVESK_HTTP_PROBE at the Windows build under Wine, so both clients must
// give the same kind, status and body for every case, and make the same
// requests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fault_server.h"
#include "tests/support/process.h"

namespace morvesk::test {
namespace {

constexpr int kPort = MORVESK_TEST_PORT + MORVESK_OFFSET_HTTP_TABLE;
constexpr int kClosedPort = MORVESK_TEST_PORT + MORVESK_OFFSET_HTTP_TABLE_CLOSED;

std::string Probe() {
  const char* override = std::getenv("MORVESK_HTTP_PROBE");
  return override != nullptr && *override != '\0' ? override : MORVESK_HTTP_PROBE;
}

std::string Origin(int port) { return "https://localhost:" + std::to_string(port); }

// Every case's server answers by path.
void Serve(const FaultRequest& request, FaultConnection& connection) {
  const std::string& path = request.target;
  if (path == "/file") {
    connection.Send(HttpReply(200, "payload"));
  } else if (path == "/large") {
    connection.Send(HttpReply(200, std::string(4u << 20, 'x')));
  } else if (path == "/missing") {
    connection.Send(HttpReply(404, "not here"));
  } else if (path == "/moved") {
    connection.Send(HttpReply(302, "", "Location: " + Origin(kPort) + "/file\r\n"));
  } else if (path == "/downgrade") {
    connection.Send(
        HttpReply(302, "", "Location: http://localhost:" + std::to_string(kPort) + "/file\r\n"));
  } else if (path == "/short") {
    connection.Send(
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789");
  } else if (path == "/broken-gzip") {
    connection.Send(HttpReply(200, "this is no gzip stream at all", "Content-Encoding: gzip\r\n"));
  } else if (path == "/silent-body") {
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
    connection.HoldUntilStopped();
  } else if (path == "/silent") {
    connection.HoldUntilStopped();
  }
}

struct Case {
  const char* name;
  const char* certName;  // the server's certificate; "" for a TCP server that never speaks
  std::string url;
  const char* sink;      // keep, refuse or throw
  std::string expected;  // "<kind> <status>\n<body>"
  const char* seen;      // the targets the server read, in order, a blank between
};

std::vector<Case> Cases() {
  const std::string origin = Origin(kPort);
  return {
      {"whole_body", "server", origin + "/file", "keep", "kNone 200\npayload", "/file"},
      {"error_status_read_like_any_other", "server", origin + "/missing", "keep",
       "kNone 404\nnot here", "/missing"},
      {"redirect_within_https", "server", origin + "/moved", "keep", "kNone 200\npayload",
       "/moved /file"},
      {"redirect_to_plain_http", "server", origin + "/downgrade", "keep", "kRefusedRedirect 0\n",
       "/downgrade"},
      {"plain_http_address", "server", "http://localhost:" + std::to_string(kPort) + "/file",
       "keep", "kBadAddress 0\n", ""},
      {"closed_port", "server", Origin(kClosedPort) + "/file", "keep", "kNoConnection 0\n", ""},
      {"certificate_for_another_host", "wrong-host", origin + "/file", "keep",
       "kCertificateRefused 0\n", ""},
      {"certificate_of_an_unknown_authority", "other-server", origin + "/file", "keep",
       "kCertificateRefused 0\n", ""},
      {"expired_certificate", "expired", origin + "/file", "keep", "kCertificateRefused 0\n", ""},
      {"body_cut_short", "server", origin + "/short", "keep", "kCutShort 200\n0123456789",
       "/short"},
      {"broken_compressed_body", "server", origin + "/broken-gzip", "keep", "kBadEncoding 200\n",
       "/broken-gzip"},
      {"silence_before_the_reply", "server", origin + "/silent", "keep", "kTimeLimit 0\n",
       "/silent"},
      {"silence_within_the_body", "server", origin + "/silent-body", "keep",
       "kTimeLimit 200\nfirst", "/silent-body"},
      {"silence_before_tls", "", origin + "/file", "keep", "kTimeLimit 0\n", ""},
      // A body of many pieces: the first refusal ends the transfer.
      {"sink_refuses", "server", origin + "/large", "refuse", "kAbortedBySink 200\nrefused",
       "/large"},
      {"sink_throws", "server", origin + "/file", "throw", "kAbortedBySink 200\n", "/file"},
  };
}

class HttpBehaviourTest : public testing::TestWithParam<Case> {};

TEST_P(HttpBehaviourTest, GivesKindStatusAndBody) {
  const Case& c = GetParam();
  FaultServerOptions options = TlsOptions(kPort, *c.certName != '\0' ? c.certName : "server");
  options.answer = *c.certName != '\0';
  FaultServer server(options, Serve);
  ASSERT_EQ(server.StartError(), "");
  const ProgramResult result = RunProgram(Probe(), {c.url, "1", c.sink}, ".", "");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, c.expected);
  std::string seen;
  for (const std::string& target : server.Targets()) seen += (seen.empty() ? "" : " ") + target;
  EXPECT_EQ(seen, c.seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpBehaviourTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace morvesk::test
