/*
 * Opens a verified TLS connection over a blocking loopback socket and moves raw bytes through it.
 * Open fills a State step by step and hands it to the connection only after the handshake, so Send
 * and the read methods can count on a live SSL object. State's destructor frees whatever was
 * acquired, on early return and at the normal end alike.
 */
#include "tests/support/tls_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace morvesk::test {

struct TlsConnection::State {
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  ~State() {
    if (ssl) SSL_free(ssl);
    // SSL_set_fd leaves the descriptor with its caller, so freeing ssl does not close it and fd
    // needs its own close.
    if (context) SSL_CTX_free(context);
    if (fd >= 0) ::close(fd);
  }
};

namespace {

int ConnectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TlsConnection::TlsConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsConnection::~TlsConnection() = default;

std::unique_ptr<TlsConnection> TlsConnection::Open(int port, const TlsOffer& offer) {
  auto state = std::make_unique<State>();
  const std::string ca = (std::filesystem::path(MORVESK_TEST_CERT_DIR) / "ca.pem").string();
  state->context = SSL_CTX_new(TLS_client_method());
  // A zero version or an empty cipher list skips its setter and keeps the library's default.
  if (!state->context || SSL_CTX_load_verify_locations(state->context, ca.c_str(), nullptr) != 1 ||
      (offer.highestVersion != 0 &&
       SSL_CTX_set_max_proto_version(state->context, offer.highestVersion) != 1) ||
      (!offer.ciphers.empty() &&
       SSL_CTX_set_cipher_list(state->context, offer.ciphers.c_str()) != 1)) {
    return nullptr;
  }
  SSL_CTX_set_verify(state->context, SSL_VERIFY_PEER, nullptr);
  state->fd = ConnectLoopback(port);
  if (state->fd < 0) return nullptr;
  state->ssl = SSL_new(state->context);
  // The expected host name must be set before SSL_connect, because the certificate is checked
  // during the handshake. The second call only sends the name to the server.
  if (!state->ssl || SSL_set1_host(state->ssl, "localhost") != 1 ||
      SSL_set_tlsext_host_name(state->ssl, "localhost") != 1 ||
      SSL_set_fd(state->ssl, state->fd) != 1 || SSL_connect(state->ssl) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return std::unique_ptr<TlsConnection>(new TlsConnection(std::move(state)));
}

bool TlsConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int written = SSL_write(state_->ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (written <= 0) {
      ERR_clear_error();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string TlsConnection::ReadUntilClosed(std::chrono::seconds guard) {
  // An empty text turns the search off, leaving closure or the deadline to end the loop.
  return ReadUntil("", guard);
}

std::string TlsConnection::ReadUntil(std::string_view text, std::chrono::seconds guard) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + guard;
  char buffer[16384];
  while (std::chrono::steady_clock::now() < deadline &&
         (text.empty() || received.find(text) == std::string::npos)) {
    // Bytes already decrypted inside the SSL object do not make the socket readable, so polling
    // first could wait although data is at hand.
    if (SSL_pending(state_->ssl) == 0) {
      pollfd readable{state_->fd, POLLIN, 0};
      // The 200 ms limit brings a silent connection back to the deadline check.
      if (::poll(&readable, 1, 200) == 0) continue;
    }
    const int count = SSL_read(state_->ssl, buffer, sizeof buffer);
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  ERR_clear_error();
  return received;
}

}  // namespace morvesk::test
