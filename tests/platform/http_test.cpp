// What the behaviour table (http_behaviour_test.cpp) cannot say of the HTTPS
// client: progress, bodies streamed and decoded, the request as sent.

#include "common/platform/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/https_stub.h"

namespace morvesk::platform {
namespace {

using morvesk::test::HttpsStub;

struct Received {
  HttpResult result;
  std::string body;
  std::size_t largestPiece = 0;
  std::uint64_t lastReceived = 0;
  std::optional<std::uint64_t> lastTotal;
  bool progressWentBack = false;
};

Received Get(const std::string& url) {
  Received received;
  HttpRequest request;
  request.url = url;
  received.result = HttpTransfer(
      request,
      [&received](std::string_view piece) {
        received.body += piece;
        received.largestPiece = std::max(received.largestPiece, piece.size());
        return true;
      },
      [&received](std::uint64_t count, std::optional<std::uint64_t> total) {
        received.progressWentBack = received.progressWentBack || count < received.lastReceived;
        received.lastReceived = count;
        received.lastTotal = total;
      });
  return received;
}

class HttpTransferTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stub_.running());
    stub_.On("/file", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("payload", "application/octet-stream");
    });
  }

  HttpsStub stub_;
};

TEST_F(HttpTransferTest, StreamsLargeBodyInPiecesAndReportsProgress) {
  std::string large(8u << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 251);
  stub_.On("/large", [large](const httplib::Request&, httplib::Response& response) {
    response.set_content(large, "application/octet-stream");
  });
  const Received received = Get(stub_.Url("/large"));
  ASSERT_TRUE(received.result.ok()) << received.result.detail;
  EXPECT_TRUE(received.body == large);
  EXPECT_FALSE(received.progressWentBack);
  EXPECT_EQ(received.lastReceived, large.size());
  EXPECT_EQ(received.lastTotal, std::optional<std::uint64_t>(large.size()));
  EXPECT_LE(received.largestPiece, 1u << 20) << "the body was not handed on as it arrived";
}

TEST_F(HttpTransferTest, CompressedBodyArrivesDecodedWithoutATotal) {
  for (const bool gzip : {true, false}) {
    const std::string text(100000, 'z');
    stub_.On("/packed", [text, gzip](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Encoding", gzip ? "gzip" : "deflate");
      response.set_content(morvesk::test::Compress(text, gzip), "application/octet-stream");
    });
    const Received received = Get(stub_.Url("/packed"));
    ASSERT_TRUE(received.result.ok()) << received.result.detail;
    EXPECT_TRUE(received.body == text) << gzip;
    EXPECT_EQ(received.lastReceived, text.size());
    EXPECT_EQ(received.lastTotal, std::nullopt);
  }
}

TEST_F(HttpTransferTest, SendsHeadersAsGivenAndPostBody) {
  HttpRequest request;
  request.method = HttpMethod::kPost;
  request.url = stub_.Url("/file");
  request.body = "a=1&b=%20";
  request.headers = {{"X-Lower-case", "v"}, {"accept-language", "ru"}};
  const HttpResult result = HttpTransfer(request, [](std::string_view) { return true; });
  ASSERT_TRUE(result.ok()) << result.detail;
  const std::vector<morvesk::test::SeenRequest> seen = stub_.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "a=1&b=%20");
  const auto has = [&](const std::string& name, const std::string& value) {
    return std::count(seen[0].headers.begin(), seen[0].headers.end(), std::pair{name, value}) == 1;
  };
  EXPECT_TRUE(has("X-Lower-case", "v"));
  EXPECT_TRUE(has("accept-language", "ru"));
  EXPECT_TRUE(has("Content-Type", "application/x-www-form-urlencoded"));
}

}  // namespace
}  // namespace morvesk::platform
