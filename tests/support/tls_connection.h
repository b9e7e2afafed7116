// A raw TLS connection to the local service for fault tests: bytes go out
// exactly as written, however slowly or incompletely. The server certificate
// is verified against the test CA for "localhost", as every client here does.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace morvesk::test {

// What the client offers in its handshake; the defaults: OpenSSL's own.
struct TlsOffer {
  int highestVersion = 0;  // e.g. TLS1_2_VERSION
  std::string ciphers;     // TLS 1.2 cipher list, e.g. "AES128-SHA"
};

class TlsConnection {
 public:
  // Connected to 127.0.0.1:port with a verified handshake, or nullptr.
  static std::unique_ptr<TlsConnection> Open(int port, const TlsOffer& offer = {});
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // False once the connection is closed or broken.
  bool Send(std::string_view bytes);
  // Everything the server sends until it closes the connection; gives up
  // after guard (only a guard against a hang, never a judgement of speed).
  std::string ReadUntilClosed(std::chrono::seconds guard = std::chrono::seconds(60));
  // What the server sent until text arrived (or it closed the connection).
  std::string ReadUntil(std::string_view text,
                        std::chrono::seconds guard = std::chrono::seconds(60));

 private:
  struct State;
  explicit TlsConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace morvesk::test
