// A small HTTPS server on a loopback port for the exchange tests.
// It records every request it receives and answers through handlers the test
// sets per path; handlers may hold a reply back until the stub is released.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace morvesk::test {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query string as sent
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names as spelled by the client
};

class HttpsStub {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Serves with <certName>.pem and <certName>.key from the test certificates,
  // on the given port, or on any free one when port is 0.
  explicit HttpsStub(const std::string& certName = "server", int port = 0);
  ~HttpsStub();
  HttpsStub(const HttpsStub&) = delete;
  HttpsStub& operator=(const HttpsStub&) = delete;

  bool running() const { return port_ > 0 && server_.is_running(); }

  // Answers GET and POST for path; an unknown path gets 404 and no body.
  void On(const std::string& path, Handler handler);

  // https://localhost:<port><path>
  std::string Url(std::string_view path) const;

  std::vector<SeenRequest> Seen() const;

  // For handlers: blocks until the stub is released (at the latest when it
  // is destroyed) or the given time has passed.
  void HoldUntilReleased(std::chrono::milliseconds atMost = std::chrono::seconds(20));
  void Release();

 private:
  void Dispatch(const httplib::Request& request, httplib::Response& response);

  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool isReleased_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
};

// gzip or zlib (deflate) encoding of data, for replies sent compressed.
std::string Compress(std::string_view data, bool gzip);

}  // namespace morvesk::test
