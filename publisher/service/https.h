// The front that speaks HTTPS itself, for tests and demos: posts of
// "/morvesk/main.php" go to the core, "/morvesk/<name>" is a file of the
// area. TLS 1.2 with ECDHE and AEAD ciphers only, or TLS 1.3. Each connection
// holds a worker thread, so the connections are guarded (connlimits.h); that
// keeps a handful of idle or slow clients from stopping it, not an attack. In
// production nginx carries TLS, the files and the limits, and reaches the
// instances over FastCGI (fastcgi.h).
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "publisher/publish/filearea.h"
#include "publisher/service/connlimits.h"
#include "publisher/service/core.h"
#include "publisher/service/front.h"
#include "publisher/service/httplib_ssl.h"

namespace morvesk::service {

struct HttpsSetup {
  std::string listenAddress = "127.0.0.1";
  int port = -1;                                  // 0: any free port
  std::filesystem::path certFile;                 // PEM certificate chain
  std::filesystem::path keyFile;                  // its PEM private key
  std::chrono::milliseconds receiveLimit{10000};  // to deliver a whole request
  ConnectionCaps connectionCaps;
};

class HttpsFront final : public Front {
 public:
  // Binds setup's address and port, to serve the files of filesDir; fails
  // when the certificate or key cannot be used or the port cannot be had.
  // core must outlive the front.
  static bool Open(const HttpsSetup& setup, ServiceCore& core,
                   const std::filesystem::path& filesDir, std::unique_ptr<HttpsFront>* front,
                   std::string* error);
  HttpsFront(const HttpsFront&) = delete;
  HttpsFront& operator=(const HttpsFront&) = delete;

  // The port bound (the free one chosen for port 0).
  int Port() const { return port_; }
  std::string Where() const override;
  bool Serve() override;
  bool Running() const override;
  void Stop() override;

 private:
  HttpsFront(const HttpsSetup& setup, ServiceCore& core, const std::filesystem::path& filesDir);
  bool Bind(std::string* error);
  void SetUpConnections();
  void Route();
  void AnswerScript(const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader& content);
  void AnswerFile(const httplib::Request& request, httplib::Response& response);

  const HttpsSetup setup_;
  ServiceCore& core_;
  const publish::FileArea area_;
  ConnectionLimits limits_;  // outlives the server, whose tasks and TLS callbacks use it
  httplib::SSLServer server_;
  int listeningSocket_ = -1;
  int port_ = 0;
};

}  // namespace morvesk::service
