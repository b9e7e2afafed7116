// The service over real HTTPS on loopback, trusted through the test CA only.
#include "publisher/service/https.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include "common/util/jsontext.h"
#include "publisher/publish/publish.h"
#include "publisher/service/core.h"
#include "publisher/service/messages.h"
#include "publisher/service/protocol.h"
#include "settings.h"
#include "tests/support/service.h"
#include "tests/support/tempdir.h"
#include "tests/support/tls_connection.h"

namespace morvesk::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kCerts = MORVESK_TEST_CERT_DIR;
const std::string kKey(settings::ProtectKey);

std::string RecordForm() {
  const nlohmann::ordered_json record = {
      {"client_id", "None"},     {"client_mac_address", "1a-2b-3c-4d-5e"},
      {"client_crc_file", "1"},  {"client_name", "morvesk"},
      {"client_version", "1.0"}, {"protect_key", kKey}};
  return *crypt::EncodeString(*jsontext::WriteJsonText(record), kKey);
}

std::unique_ptr<httplib::SSLClient> Client(int port) {
  auto client = std::make_unique<httplib::SSLClient>("localhost", port);
  client->set_ca_cert_path((kCerts / "ca.pem").c_str());
  client->enable_server_certificate_verification(true);
  client->set_connection_timeout(10s);  // the handshake included
  client->set_read_timeout(10s);        // guards against a hang only
  return client;
}

// The envelope text of a form post to the script.
std::string Post(int port, const httplib::Params& form) {
  const auto reply = Client(port)->Post("/morvesk/main.php", form);
  if (!reply) return "no reply: " + httplib::to_string(reply.error());
  const std::string& body = reply->body;
  const std::size_t begin = body.find("<response>");
  const std::size_t end = body.find("</response>");
  if (begin == std::string::npos || end == std::string::npos) return "no envelope: " + body;
  return body.substr(begin + 10, end - begin - 10);
}

std::string QueryKeyForm(int port) {
  const std::string reply =
      Post(port, {{"type", "query_key"}, {"param1", RecordForm()}, {"param2", ""}, {"param3", ""}});
  return reply.rfind("OK=", 0) == 0 ? reply.substr(3) : reply;
}

class HttpsTest : public testing::Test {
 protected:
  void SetUp() override {
    CoreSetup setup;
    setup.protectKey = kKey;
    setup.keySecret = std::string(32, 's');
    setup.filesDir = area_;
    setup.maxPostBytes = 64 * 1024;
    std::string error;
    ASSERT_TRUE(ServiceCore::Create(setup, &core_, &error)) << error;
    Start(0);
  }
  void TearDown() override { Halt(); }
  void Start(int port) {
    std::string error;
    ASSERT_TRUE(HttpsFront::Open(Setup(port), *core_, area_, &front_, &error)) << error;
    port_ = front_->Port();
    serving_ = std::thread([this] { front_->Serve(); });
  }
  static HttpsSetup Setup(int port) {
    HttpsSetup setup;
    setup.port = port;
    setup.certFile = kCerts / "server.pem";
    setup.keyFile = kCerts / "server.key";
    setup.receiveLimit = 1s;
    return setup;
  }
  void Halt() {
    if (front_) front_->Stop();
    if (serving_.joinable()) serving_.join();
  }
  void Write(const std::string& name, std::string_view bytes) {
    fs::create_directories((area_ / name).parent_path());
    std::ofstream(area_ / name, std::ios::binary) << bytes;
  }

  test::TempDir dir_;
  fs::path area_ = dir_.Path();
  std::unique_ptr<ServiceCore> core_;
  std::unique_ptr<HttpsFront> front_;
  int port_ = 0;
  std::thread serving_;
};

TEST_F(HttpsTest, ServesTheListOfTheAreaForAFreshQueryKey) {
  Write("content.m3u", "abc");
  Write("rar.exe", "123456789");
  const std::string key = QueryKeyForm(port_);
  ASSERT_EQ(key.size(), 60u) << key;
  const std::string list =
      Post(port_, {{"type", "request_file"}, {"param1", key}, {"param2", ""}, {"param3", ""}});
  ASSERT_EQ(list.rfind("OK=", 0), 0u) << list;
  EXPECT_EQ(crypt::DecodeString(list.substr(3), kKey),
            R"({"files_list": [{"name": "content.m3u", "crc": "352441C2"}, )"
            R"({"name": "rar.exe", "crc": "CBF43926"}]})");
}

TEST_F(HttpsTest, ServesTheCurrentGenerationOfAPublishedArea) {
  const fs::path source = dir_ / "source";
  fs::create_directories(source);
  std::ofstream(source / "content.m3u") << "abc";
  publish::Publication published[2];
  std::string error;
  ASSERT_TRUE(publish::PublishGeneration(area_, source, {}, &published[0], &error)) << error;
  std::ofstream(source / "content.m3u") << "changed";
  ASSERT_TRUE(publish::PublishGeneration(area_, source, {}, &published[1], &error)) << error;
  const std::string first = published[0].generation, second = published[1].generation;
  const std::string list = Post(
      port_,
      {{"type", "request_file"}, {"param1", QueryKeyForm(port_)}, {"param2", ""}, {"param3", ""}});
  ASSERT_EQ(list.rfind("OK=", 0), 0u) << list;
  EXPECT_EQ(crypt::DecodeString(list.substr(3), kKey),
            R"({"files_list": [{"name": ")" + second + R"(/content.m3u", "crc": "A3F33DFA"}]})");
  for (const auto& [generation, body] : {std::pair{first, "abc"}, std::pair{second, "changed"}}) {
    const auto reply = Client(port_)->Get("/morvesk/" + generation + "/content.m3u");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, body) << "a retired generation stays for clients in flight";
  }
}

TEST_F(HttpsTest, APublishedAreaWithoutAReadableListIsNeverListedAsAFolder) {
  const struct {
    const char* what;
    const char* name;
    const char* content;
  } cases[] = {
      {"only the publishers' lock", ".publish.lock", ""},
      {"a generation but no list", "g-0000000001-20261214T165215Z/content.m3u", "abc"},
      {"a broken list", "current-list.json", "{\"files_list\": "},
  };
  for (const auto& c : cases) {
    fs::remove_all(area_);
    Write("notes.txt", "not for clients");
    Write(c.name, c.content);
    const std::string list = Post(port_, {{"type", "request_file"},
                                          {"param1", QueryKeyForm(port_)},
                                          {"param2", ""},
                                          {"param3", ""}});
    EXPECT_EQ(list, messages::kListUnavailable) << c.what;
  }
}

TEST_F(HttpsTest, StreamsFilesByteForByteAndRefusesNamesOutsideTheArea) {
  std::string large(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 engine(5);
  for (char& byte : large) byte = static_cast<char>(engine());
  Write("lists/tv.m3u", large);
  auto client = Client(port_);
  const auto reply = client->Get("/morvesk/lists/tv.m3u");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Length"), std::to_string(large.size()));
  EXPECT_TRUE(reply->body == large);
  Write("empty.m3u", "");
  const auto empty = client->Get("/morvesk/empty.m3u");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
  EXPECT_EQ(empty->body, "");
  for (const char* path :
       {"/morvesk/missing.m3u", "/morvesk/../tv.m3u", "/morvesk/lists/../lists/tv.m3u",
        "/morvesk/lists%5Ctv.m3u", "/morvesk//etc/passwd", "/morvesk/lists"}) {
    const auto refused = client->Get(path);
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->status, 404) << path;
  }
}

TEST_F(HttpsTest, OffersOnlyForwardSecrecyWithAuthenticatedEncryption) {
  const struct {
    int highestVersion;
    const char* ciphers;
    bool accepted;
  } cases[] = {
      {TLS1_2_VERSION, "AES128-SHA", false},
      {TLS1_2_VERSION, "AES128-GCM-SHA256", false},
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA", false},
      {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", false},
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true},
      {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", true},
      {0, "", true},  // TLS 1.3
  };
  for (const auto& c : cases) {
    const bool accepted =
        test::TlsConnection::Open(port_, {c.highestVersion, c.ciphers}) != nullptr;
    EXPECT_EQ(accepted, c.accepted) << c.highestVersion << " " << c.ciphers;
  }
}

TEST_F(HttpsTest, AnOversizedPostGetsAnEnvelopeWithItsText) {
  const std::string reply = Post(port_, {{"type", "query_key"},
                                         {"param1", std::string(100 * 1024, 'a')},
                                         {"param2", ""},
                                         {"param3", ""}});
  EXPECT_EQ(reply, messages::kTooLarge);
}

// As many chunks of 1 KiB as make bytes.
std::string ChunkedBody(std::size_t bytes) {
  std::string body;
  for (std::size_t sent = 0; sent < bytes; sent += 1024)
    body += "400\r\n" + std::string(1024, 'a') + "\r\n";
  return body + "0\r\n\r\n";
}

TEST_F(HttpsTest, ARefusedBodyClosesItsConnectionBeforeAnythingAppended) {
  ::signal(SIGPIPE, SIG_IGN);  // the service may close while the body is still on its way
  Write("content.m3u", "abc");
  const std::string post = "POST /morvesk/main.php HTTP/1.1\r\nHost: localhost\r\n";
  const std::string body(300 * 1024, 'a');
  const struct {
    const char* what;
    std::string request;
  } cases[] = {
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + ChunkedBody(body.size())},
      {"declared length",
       post + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
  };
  const std::string appended = "GET /morvesk/content.m3u HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (const auto& c : cases) {
    auto connection = test::TlsConnection::Open(port_);
    ASSERT_TRUE(connection) << c.what;
    connection->Send(c.request + appended);
    const std::string reply = connection->ReadUntilClosed();
    EXPECT_NE(reply.find(Envelope(messages::kTooLarge)), std::string::npos) << c.what << reply;
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.what << reply;
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << c.what << " a second answer:\n"
                                                            << reply;
  }
}

TEST_F(HttpsTest, AClientThatNeverFinishesItsRequestIsCutOffWhileOthersAreServed) {
  Write("content.m3u", "abc");
  auto slow = test::TlsConnection::Open(port_);
  ASSERT_TRUE(slow);
  ASSERT_TRUE(slow->Send("GET /morvesk/content.m3u HTTP/1.1\r\nHost: localhost\r\n"));
  // Each line comes well within the read timeout; only the limit on the
  // whole request (1 s here) ends it, long before the 40th line.
  int lines = 0;
  while (lines < 40 && slow->Send("X-Slow: 1\r\n")) {
    ++lines;
    const auto reply = Client(port_)->Get("/morvesk/content.m3u");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "abc");
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_LT(lines, 40);
  EXPECT_EQ(slow->ReadUntilClosed(), "");
}

TEST_F(HttpsTest, ComesBackOnItsOwnPortAtOnceAndSharesItWithNoOne) {
  Write("content.m3u", "abc");
  auto client = Client(port_);
  client->set_keep_alive(false);
  ASSERT_TRUE(client->Get("/morvesk/content.m3u"));  // leaves a closed connection behind
  const int port = port_;
  std::string error;
  std::unique_ptr<HttpsFront> rival;
  EXPECT_FALSE(HttpsFront::Open(Setup(port), *core_, area_, &rival, &error))
      << "the port is in use";
  EXPECT_EQ(error, "cannot listen on 127.0.0.1 port " + std::to_string(port));
  Halt();
  Start(port);
  const auto reply = Client(port)->Get("/morvesk/content.m3u");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "abc");
}

TEST(ServiceProgramTest, LogsEveryRequestWithoutSecretsAndStopsOnSigterm) {
  test::TempDir area;
  std::ofstream(area / "content.m3u") << "abc";
  std::string log;
  std::string key;
  {
    test::ServiceOptions anyPort;
    anyPort.port = 0;
    test::TestService service(area.Path(), anyPort);
    ASSERT_TRUE(service.Listening()) << service.Log();
    key = QueryKeyForm(service.Port());
    ASSERT_EQ(key.size(), 60u) << key;
    ASSERT_TRUE(Client(service.Port())->Get("/morvesk/content.m3u"));
    EXPECT_TRUE(service.WasRequested("/morvesk/content.m3u"));
    EXPECT_FALSE(service.WasRequested("/morvesk/rar.exe"));
    log = service.Log();
  }
  EXPECT_NE(log.find(" POST /morvesk/main.php 200 "), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /morvesk/content.m3u 200 3"), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

TEST(ServiceProgramTest, ALogLineCarriesOnlyItsOwnRequestsOutcome) {
  test::TempDir area;
  test::ServiceOptions anyPort;
  anyPort.port = 0;
  test::TestService service(area.Path(), anyPort);
  ASSERT_TRUE(service.Listening()) << service.Log();
  auto connection = test::TlsConnection::Open(service.Port());
  ASSERT_TRUE(connection);
  // A refused form, then on the same connection (in a TLS record of its own,
  // which the library waits for) a request line that the library refuses
  // before any handler runs.
  ASSERT_TRUE(connection->Send(
      "POST /morvesk/main.php HTTP/1.1\r\nHost: localhost\r\nContent-Length: 6\r\n\r\ntype=x"));
  ASSERT_TRUE(connection->Send("\x01\xfe" + std::string(4000, 'M') +
                               " /\x1b[2J HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  connection->ReadUntilClosed();
  const std::string log = service.Log();
  const std::size_t refused = log.find(" POST /morvesk/main.php 200 ");
  const std::size_t start = log.find(" \\x01\\xfe");
  ASSERT_NE(refused, std::string::npos) << log;
  ASSERT_NE(start, std::string::npos) << log;
  const std::string line = log.substr(start, log.find('\n', start) - start);
  // No path was read from that line, and the refused form's outcome is gone.
  EXPECT_EQ(line, " \\x01\\xfe" + std::string(14, 'M') + "...  400 0");
}

// A TCP connection to the service from sourceAddress (any 127.x.y.z) that
// never says a word; -1 when it cannot be made.
int SilentConnection(int port, const char* sourceAddress) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
  sockaddr_in service{};
  service.sin_family = AF_INET;
  service.sin_port = htons(static_cast<std::uint16_t>(port));
  service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// How many of fds the other side has closed by deadline.
std::size_t ClosedByPeer(const std::vector<int>& fds,
                         std::chrono::steady_clock::time_point deadline) {
  std::size_t closed = 0;
  for (const int fd : fds) {
    pollfd readable{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    char byte = 0;
    if (::poll(&readable, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 1 &&
        ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) {
      ++closed;
    }
  }
  return closed;
}

TEST(ServiceProgramTest, IdleConnectionsCannotStopARequestAndAreClosed) {
  test::TempDir area;
  std::ofstream(area / "content.m3u") << "abc";
  const struct {
    const char* what;
    int addresses;
    int perAddress;
  } cases[] = {
      {"one address", 1, 300},
      {"many addresses", 30, 10},
  };
  for (const auto& c : cases) {
    test::ServiceOptions anyPort;
    anyPort.port = 0;
    test::TestService service(area.Path(), anyPort);
    ASSERT_TRUE(service.Listening()) << service.Log();
    std::vector<int> idle;
    for (int address = 0; address < c.addresses; ++address) {
      const std::string source = "127.0.0." + std::to_string(2 + address);
      for (int i = 0; i < c.perAddress; ++i)
        idle.push_back(SilentConnection(service.Port(), source.c_str()));
    }
    ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0) << c.what;
    // The client's own time-outs (10 s) are the generous limit: a request
    // queued behind the idle connections would wait far longer.
    EXPECT_EQ(QueryKeyForm(service.Port()).size(), 60u) << c.what;
    const auto guard = std::chrono::steady_clock::now() + 60s;
    EXPECT_EQ(ClosedByPeer(idle, guard), idle.size()) << c.what;
    for (const int fd : idle) ::close(fd);
  }
}

}  // namespace
}  // namespace morvesk::service
