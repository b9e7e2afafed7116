// A misbehaving HTTPS (or plain HTTP) server on 127.0.0.1 for the fault
// tests: each request goes to a handler that writes whatever raw bytes it
// likes, cuts the connection short, or keeps silent until the server stops.
// Raw sockets and OpenSSL, so that nothing smooths a fault over.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvesk::test {

struct FaultRequest {
  std::string method;
  std::string target;                       // as sent: path and query
  std::map<std::string, std::string> form;  // decoded x-www-form-urlencoded body
};

// One accepted connection, as a handler sees it.
class FaultConnection {
 public:
  virtual ~FaultConnection() = default;
  // Writes bytes; false once the peer has gone or the server is stopping.
  virtual bool Send(std::string_view bytes) = 0;
  // Keeps the connection open and silent until the server stops.
  virtual void HoldUntilStopped() = 0;
};

// Called once per request; the connection is closed when it returns.
using FaultHandler = std::function<void(const FaultRequest&, FaultConnection&)>;

struct FaultServerOptions {
  int port = 0;
  // PEM files of the certificate (chain) and its key; both empty for plain HTTP.
  std::string certFile;
  std::string keyFile;
  // False: accept TCP connections and never say a word, not even TLS.
  bool answer = true;
};

class FaultServer {
 public:
  FaultServer(FaultServerOptions options, FaultHandler handler);
  ~FaultServer();  // stops: every held connection is closed, every thread joined
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // Why the server could not start listening; empty when it listens.
  std::string StartError() const;
  // The port it listens on: the one asked for, or the one given for port 0.
  int Port() const;
  int ConnectionsAccepted() const;
  // Targets of the requests read so far, in order.
  std::vector<std::string> Targets() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A complete reply: status line, Content-Length, Connection: close, the
// extra header lines (each ending in CRLF), the body.
std::string HttpReply(int status, std::string_view body, std::string_view extraHeaders = "");

// The certificate files of the test CA's folder, by base name ("server",
// "other-server", "wrong-host", "expired").
FaultServerOptions TlsOptions(int port, const std::string& certName);

}  // namespace morvesk::test
