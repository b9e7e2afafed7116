// The edges of nginx in the deployed layout: what it refuses itself reaches
// the program as the service's own words, it speaks only TLS with forward
// secrecy and authenticated encryption, follows no link in the area, takes
// any area path it can quote and refuses the others before starting, and its
// workers never run as root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/deploy/layout_runs.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/service.h"
#include "tests/support/tls_connection.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

using NginxEdgesTest = LayoutTest;

// A complete post of the protocol's form, answered and closed.
std::string PostAndRead(const std::string& headers) {
  auto connection = TlsConnection::Open(MORVESK_TEST_PORT);
  if (!connection) return "no connection";
  connection->Send("POST /morvesk/main.php HTTP/1.1\r\nHost: localhost\r\n" + headers);
  return connection->ReadUntilClosed();
}

// The generation folder the area's list names.
fs::path CurrentGeneration(const fs::path& area) {
  for (const auto& entry : fs::directory_iterator(area)) {
    if (entry.is_directory() && entry.path().filename().string().starts_with("g-")) {
      return entry.path();
    }
  }
  return {};
}

TEST_F(NginxEdgesTest, NginxRefusalsOfAPostAreShownAsServiceErrors) {
  const std::string silentService = MORVESK_SOURCE_DIR "/tests/deploy/silent-service.sh";
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int heldPosts;     // posts whose body never comes, open during the run
    int earlierPosts;  // posts answered just before the run
    std::string shown;
  } cases[] = {
      {"a post over the size limit",
       {"--post-size", "64"},
       0,
       0,
       "Ошибка! Слишком большой запрос!"},
      {"more open requests than one address may have",
       {"--client-connections", "1"},
       1,
       0,
       "Ошибка! Сервис перегружен, повторите позже!"},
      {"more posts than one address may send",
       {"--client-posts", "1r/m", "--client-burst", "1"},
       0,
       2,
       "Ошибка! Слишком много запросов, повторите позже!"},
      {"no instance answering",
       {"--service", silentService},
       0,
       0,
       "Ошибка! Сервис временно недоступен, повторите позже!"},
  };
  for (const auto& refusal : cases) {
    ServedLayout layout(LayoutOptions{{area_}, 2, refusal.arguments});
    ASSERT_TRUE(layout.Serving()) << refusal.what;
    std::vector<std::unique_ptr<TlsConnection>> held;
    for (int i = 0; i < refusal.heldPosts; ++i) {
      held.push_back(TlsConnection::Open(MORVESK_TEST_PORT));
      ASSERT_TRUE(held.back()) << refusal.what;
      held.back()->Send(
          "POST /morvesk/main.php HTTP/1.1\r\nHost: localhost\r\n"
          "Content-Length: 100\r\nExpect: 100-continue\r\n\r\n");
      // nginx asks for the body once the request passed its limits.
      ASSERT_NE(held.back()->ReadUntil("100 Continue").find("100 Continue"), std::string::npos);
    }
    for (int i = 0; i < refusal.earlierPosts; ++i) {
      const std::string reply = PostAndRead("Content-Length: 6\r\nConnection: close\r\n\r\ntype=x");
      ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << refusal.what << ": " << reply;
    }
    EXPECT_EQ(RunItem("1"), ExchangeFailure(refusal.shown)) << refusal.what;
  }
}

TEST_F(NginxEdgesTest, OnlyEcdheWithAeadCiphersOrTls13AreAccepted) {
  const struct {
    const char* what;
    std::vector<std::string> offer;
    bool accepted;
  } cases[] = {
      {"RSA key exchange with CBC", {"-tls1_2", "-cipher", "AES128-SHA"}, false},
      {"RSA key exchange with GCM", {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},
      {"ECDHE with CBC", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, false},
      {"ECDHE with AES-GCM", {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
      {"ECDHE with ChaCha20-Poly1305", {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true},
      {"TLS 1.3", {"-tls1_3"}, true},
  };
  ServedLayout layout(area_);
  ASSERT_TRUE(layout.Serving());
  for (const auto& offer : cases) {
    std::vector<std::string> args = {"s_client",
                                     "-connect",
                                     "127.0.0.1:" + std::to_string(MORVESK_TEST_PORT),
                                     "-CAfile",
                                     MORVESK_TEST_CERT_DIR "/ca.pem",
                                     "-verify_return_error",
                                     "-verify_hostname",
                                     "localhost"};
    args.insert(args.end(), offer.offer.begin(), offer.offer.end());
    const ProgramResult result = RunProgram("/usr/bin/openssl", args, ".", "", 30);
    EXPECT_EQ(result.status == 0, offer.accepted) << offer.what << ":\n" << result.err;
  }
}

TEST_F(NginxEdgesTest, LinksInsideAGenerationAreNotFollowed) {
  const fs::path generation = CurrentGeneration(area_);
  ASSERT_FALSE(generation.empty());
  const std::string secret = "not to be served\n";
  WriteBytes(dir_ / "outside.txt", secret);
  fs::permissions(dir_ / "outside.txt", fs::perms::all, fs::perm_options::remove);
  fs::permissions(dir_ / "outside.txt", fs::perms::owner_read | fs::perms::others_read);
  fs::create_symlink(dir_ / "outside.txt", generation / "outside.txt");
  fs::create_symlink("content.m3u", generation / "copy.m3u");
  ServedLayout layout(area_);
  ASSERT_TRUE(layout.Serving());
  const std::string base = "/morvesk/" + generation.filename().string() + "/";
  EXPECT_TRUE(Get(base + "content.m3u").starts_with("HTTP/1.1 200"));
  for (const char* link : {"outside.txt", "copy.m3u"}) {
    const std::string reply = Get(base + link);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << link << ": " << reply;
    EXPECT_EQ(reply.find(secret), std::string::npos) << link;
  }
}

// A blank or an ampersand is an ordinary character of a path and nginx takes
// it when quoted; a dollar sign, a quote or a backslash it cannot take.
TEST_F(NginxEdgesTest, AreaPathsAreQuotedAndTheWorkersAreUnprivileged) {
  for (const char* name : {"area with blanks", "area&more"}) {
    const fs::path area = dir_ / name;
    fs::rename(area_, area);
    {
      ServedLayout layout(area);
      ASSERT_TRUE(layout.Serving()) << name;
      EXPECT_EQ(RunItem("1"), kItemOneDone) << name;
      if (geteuid() != 0) continue;
      const pid_t master = std::atoi(Contents(layout.WorkDir() / "nginx.pid").c_str());
      const std::vector<pid_t> nginx = ProcessTree(master);
      ASSERT_GE(nginx.size(), 2u) << "nginx's master and its workers";
      for (std::size_t i = 1; i < nginx.size(); ++i) {
        const std::string status = Contents("/proc/" + std::to_string(nginx[i]) + "/status");
        EXPECT_EQ(status.find("\nUid:\t0\t"), std::string::npos) << "worker " << nginx[i];
      }
    }
    fs::rename(area, area_);
  }
  const fs::path unquotable = dir_ / "area$x";
  fs::rename(area_, unquotable);
  const fs::path certs = MORVESK_TEST_CERT_DIR;
  const ProgramResult refused =
      RunProgram(MORVESK_SOURCE_DIR "/scripts/serve.sh",
                 {"--port", std::to_string(MORVESK_TEST_PORT), "--cert",
                  (certs / "server.pem").string(), "--key", (certs / "server.key").string(),
                  "--protect-key-file", (certs / "server.key").string(), "--area",
                  unquotable.string(), "--service", MORVESK_SERVICE_BINARY},
                 ".", "", 30);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out + refused.err, "nginx cannot take the area path " + unquotable.string() +
                                           ": it holds $, \", \\ or a control character\n");
}

}  // namespace
}  // namespace morvesk::test
