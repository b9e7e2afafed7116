// php_execute and php_json_execute against a real HTTPS server on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "program/exchange/srvquery.h"
#include "tests/support/fault_server.h"
#include "tests/support/https_stub.h"

namespace morvesk::srvquery {
namespace {

using test::HttpsStub;

constexpr const char* kScript = "/morvesk/main.php";
constexpr double kTimeLimit = 30;
// Records are compared as dumped text, so member order counts: the plain record starts with error,
// the JSON record with response.
const std::string kHostError = R"({"error":"Ошибка! Хост не отвечает!","response":""})";
const std::string kJsonHostError =
    R"({"response":[],"error":"Ошибка! Хост не отвечает!","void":false})";

// A text type, which the server compresses when the client accepts it.
HttpsStub::Handler Reply(int status, std::string body,
                         std::string contentType = "text/html; charset=utf-8") {
  // The captures are copies because the handler runs when a request arrives, after Reply has
  // returned and its parameters are gone.
  return [status, body, contentType](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, contentType);
  };
}

// A type the server never compresses, so every piece leaves as written.
constexpr const char* kUncompressed = "application/octet-stream";

std::string Post(const std::string& url, double timeout = kTimeLimit) {
  return php_execute(url, "post", "query_key", "p1", "", "", timeout).dump();
}

// Starts with one empty part, so empty text gives one part and a trailing separator gives an empty
// last part: "a&b&" splits into "a", "b" and "". An empty last form field is therefore still seen.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

class ExchangeTest : public testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test goes on to talk to a stub
  // that did not start.
  void SetUp() override { ASSERT_TRUE(stub_.running()); }
  std::string Url() const { return stub_.Url(kScript); }

  HttpsStub stub_;
};

struct ServerReplyCase {
  const char* name;
  int status;
  std::string body;
  std::string record;
};

void PrintTo(const ServerReplyCase& c, std::ostream* out) { *out << c.name; }

// ExchangeTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ServerReplyTest : public ExchangeTest, public testing::WithParamInterface<ServerReplyCase> {};

TEST_P(ServerReplyTest, GivesRecord) {
  stub_.On(kScript, Reply(GetParam().status, GetParam().body));
  EXPECT_EQ(Post(Url()), GetParam().record);
}

// The envelope decides the outcome and the HTTP status does not: a 500 with OK= still gives its
// value, while the 502 page fails for lack of an envelope. Bytes that are not valid UTF-8 turn the
// whole reply into the host error. In the truncated case, 0xD0 opens a two-byte character but is
// followed by the closing tag.
INSTANTIATE_TEST_SUITE_P(
    Replies, ServerReplyTest,
    testing::Values(
        ServerReplyCase{"value", 200, "<response>OK=k3y</response>",
                        R"({"error":"","response":"k3y"})"},
        ServerReplyCase{"status_not_examined", 500, "<response>OK=abc@@@</response>",
                        R"({"error":"","response":"abc"})"},
        ServerReplyCase{"service_message_with_error_status", 403,
                        "<response>Доступ закрыт</response>",
                        R"({"error":"Доступ закрыт","response":""})"},
        ServerReplyCase{"page_without_envelope", 502, "<html><h1>Bad Gateway</h1></html>",
                        R"({"error":"Ошибка! Сервер не вернул данные!","response":""})"},
        ServerReplyCase{"empty_body", 200, "",
                        R"({"error":"Ошибка! Сервер не вернул данные!","response":""})"},
        ServerReplyCase{"invalid_utf8", 200, "<response>OK=\xff\xfe</response>", kHostError},
        ServerReplyCase{"truncated_utf8", 200, "<response>OK=\xd0</response>", kHostError}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ExchangeTest, ServerSeesTheThreeHeadersAndTheFormInOrder) {
  stub_.On(kScript, Reply(200, "<response>OK</response>"));
  // Holds the form's own separators, a plus, a bare percent sign, text that already looks like an
  // escape, and a non-ASCII character. A value left unescaped or decoded twice would come back
  // changed.
  const std::string param1 = "a&b=c+d% e%20f №+&=";
  EXPECT_EQ(php_execute(Url(), "PoSt", "query_key", param1, "два", "", kTimeLimit).dump(),
            R"({"error":"","response":"OK"})");

  const std::vector<test::SeenRequest> seen = stub_.Seen();
  // Stops the test unless exactly one request arrived, since the lines below index seen[0].
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, kScript);
  EXPECT_EQ(seen[0].body, FormEncode("query_key", param1, "два", ""));
  std::vector<std::pair<std::string, std::string>> fields;
  // The body is split before it is decoded. Decoding first would turn the escaped & inside param1
  // into a separator and break that field apart.
  for (const std::string& field : Split(seen[0].body, '&')) {
    const std::size_t equals = field.find('=');
    ASSERT_NE(equals, std::string::npos) << field;
    // The true argument makes decode_url read + as a space, as form encoding requires; a real plus
    // arrives as %2B.
    fields.emplace_back(field.substr(0, equals),
                        httplib::detail::decode_url(field.substr(equals + 1), true));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"type", "query_key"}, {"param1", param1}, {"param2", "два"}, {"param3", ""}};
  EXPECT_EQ(fields, expected);

  const auto count = [&](const std::string& name, const std::string& value) {
    int found = 0;
    // Name and value are compared exactly, letter case included. Expecting a count of 1 therefore
    // catches a header sent twice as well as one that is absent.
    for (const auto& header : seen[0].headers) found += header == std::pair{name, value} ? 1 : 0;
    return found;
  };
  EXPECT_EQ(
      count("User-Agent",
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.9; rv:45.0) Gecko/20100101 Firefox/45.0"),
      1);
  EXPECT_EQ(count("Accept-language", "ru"), 1);
  EXPECT_EQ(count("charset", "utf-8"), 1);
  EXPECT_EQ(count("Content-Type", "application/x-www-form-urlencoded"), 1);

  // Besides ours, only what any HTTP client sends on its own.
  std::vector<std::string> names;
  for (const auto& header : seen[0].headers) names.push_back(header.first);
  // Sorting takes the order of sending out of the comparison. Upper-case letters sort before
  // lower-case ones, so Accept-Encoding comes before Accept-language and charset comes last.
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expectedNames = {
      "Accept", "Accept-Encoding", "Accept-language", "Content-Length", "Content-Type",
      "Host",   "User-Agent",      "charset"};
  EXPECT_EQ(names, expectedNames);
}

TEST_F(ExchangeTest, GetSendsTheFormAsQueryString) {
  stub_.On(kScript, Reply(200, "<response>OK=1</response>"));
  EXPECT_EQ(php_execute(Url(), "GET", "request_file", "k&=+% №", "", "", kTimeLimit).dump(),
            R"({"error":"","response":"1"})");
  const std::vector<test::SeenRequest> seen = stub_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // With GET the same encoded form follows the question mark, and the body must stay empty.
  EXPECT_EQ(seen[0].target,
            std::string(kScript) + "?" + FormEncode("request_file", "k&=+% №", "", ""));
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(ExchangeTest, AnyOtherMethodSendsNothing) {
  stub_.On(kScript, Reply(200, "<response>OK</response>"));
  // "posts" and "GETX" begin with accepted names, so matching by prefix would let them through.
  // The stub would answer OK to a request, so the host error and the empty list of seen requests
  // together show that nothing was sent.
  for (const char* method : {"put", "", "posts", "GETX"}) {
    EXPECT_EQ(php_execute(Url(), method, "query_key", "", "", "", kTimeLimit).dump(), kHostError)
        << method;
  }
  EXPECT_EQ(php_json_execute(Url(), "delete", "query_key", "", "", "", kTimeLimit).dump(),
            kJsonHostError);
  EXPECT_TRUE(stub_.Seen().empty());
}

TEST_F(ExchangeTest, ReplyLargerThanTheCapFails) {
  const std::string envelope = "<response>OK=big</response>";
  // The padding follows the closing tag, so it adds length without changing the value. The body is
  // exactly kMaxReplyBytes long, which is still accepted; the one extra space in /over makes the
  // whole reply fail.
  const std::string fits = envelope + std::string(kMaxReplyBytes - envelope.size(), ' ');
  stub_.On("/fits", Reply(200, fits, kUncompressed));
  stub_.On("/over", Reply(200, fits + " ", kUncompressed));
  EXPECT_EQ(Post(stub_.Url("/fits")), R"({"error":"","response":"big"})");
  EXPECT_EQ(Post(stub_.Url("/over")), kHostError);
}

TEST_F(ExchangeTest, CompressedReplyIsDecoded) {
  for (const bool gzip : {true, false}) {
    stub_.On(kScript, [gzip](const httplib::Request&, httplib::Response& response) {
      // The handler compresses the body and names the encoding itself. The content type keeps the
      // server from compressing it a second time.
      response.set_header("Content-Encoding", gzip ? "gzip" : "deflate");
      response.set_content(test::Compress("<response>OK=сжато</response>", gzip), kUncompressed);
    });
    EXPECT_EQ(Post(Url()), R"({"error":"","response":"сжато"})") << gzip;
  }
}

TEST_F(ExchangeTest, JsonReplyThroughTheNetwork) {
  // The 500 status is ignored for JSON replies too; the document inside the envelope alone fills
  // response.
  stub_.On(kScript, Reply(500, R"(<response><js_data>{"files_list":[]}</js_data></response>)"));
  EXPECT_EQ(php_json_execute(Url(), "post", "request_file", "", "", "", kTimeLimit).dump(),
            R"({"response":{"files_list":[]},"error":"","void":false})");
}

// One way for a server to fall silent. The handler stays empty when answers is false, because no
// request gets as far as being read.
struct SilentServer {
  const char* name;
  bool answers;  // false: not even the TLS handshake
  test::FaultHandler handler;
};

// Raw sockets, so that each silence is kept exactly where it is named.
TEST(ExchangeTimeLimitTest, SilenceEndsBothOperationsAtTheirLimit) {
  const auto holdBeforeReply = [](const test::FaultRequest&, test::FaultConnection& connection) {
    connection.HoldUntilStopped();
  };
  const auto holdAfterHeaders = [](const test::FaultRequest&, test::FaultConnection& connection) {
    // The headers promise 100 bytes but only 13 follow, so the client has to wait for the other 87
    // until its own limit ends the read.
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<response>OK=");
    connection.HoldUntilStopped();
  };
  const std::vector<SilentServer> servers = {
      {"no TLS handshake", false, {}},
      {"request read, no reply", true, holdBeforeReply},
      {"headers, then silence", true, holdAfterHeaders},
  };
  for (const SilentServer& silent : servers) {
    SCOPED_TRACE(silent.name);
    test::FaultServerOptions options = test::TlsOptions(0, "server");
    options.answer = silent.answers;
    test::FaultServer server(options, silent.handler);
    ASSERT_EQ(server.StartError(), "");
    const std::string url = "https://localhost:" + std::to_string(server.Port()) + kScript;
    // The clock covers both calls below. Each has a limit of 0.5 s, so the 20 s bound leaves ample
    // room on a slow machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Post(url, 0.5), kHostError);
    EXPECT_EQ(php_json_execute(url, "post", "query_key", "", "", "", 0.5).dump(), kJsonHostError);
    // A hang guard, not a speed test: the server would hold on until it stops.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST_F(ExchangeTest, LimitBoundsEachWaitNotTheWholeExchange) {
  stub_.On(kScript, [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        kUncompressed, [](size_t offset, httplib::DataSink& sink) {
          // The offset is the number of body bytes already written. At 0 the 13-byte opening goes
          // out, at 13 to 24 one x each time, twelve in all, and at 25 the closing tag ends the
          // body.
          if (offset == 0) return sink.write("<response>OK=", 13);
          if (offset < 13 + 12) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write("x", 1);
          }
          sink.write("</response>", 11);
          sink.done();
          return true;
        });
  });
  // Twelve pauses of 0.1 s: longer in all than the limit, each far shorter.
  EXPECT_EQ(Post(Url(), 1.0), R"({"error":"","response":"xxxxxxxxxxxx"})");
}

TEST(ExchangeFailureTest, UntrustedOrMisnamedCertificateGivesHostError) {
  // The stub would answer OK in both cases, so the host error shows that the reply was refused
  // because of the certificate.
  for (const char* cert : {"other-server", "wrong-host"}) {
    HttpsStub stub(cert);
    ASSERT_TRUE(stub.running()) << cert;
    stub.On(kScript, Reply(200, "<response>OK</response>"));
    EXPECT_EQ(Post(stub.Url(kScript)), kHostError) << cert;
  }
}

TEST(ExchangeFailureTest, ClosedPortGivesHostError) {
  std::string url;
  {
    // The stub lives only in this inner block. Its destruction closes the port before the request
    // below, while url keeps the address that was in use.
    HttpsStub stub;
    url = stub.Url(kScript);
  }
  EXPECT_EQ(Post(url, 2), kHostError);
}

}  // namespace
}  // namespace morvesk::srvquery
