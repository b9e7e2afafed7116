#include "tests/support/fault_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "publisher/service/form.h"

namespace morvesk::test {

namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;

struct SslContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslContextDeleter>;
using Ssl = std::unique_ptr<SSL, SslDeleter>;

// Set once when the server stops; held connections wait for it.
class StopSignal {
 public:
  void Raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool Raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// The fields by name; a malformed form reads as having none.
std::map<std::string, std::string> ParseForm(std::string_view text) {
  const std::optional<service::FormFields> fields = service::ParseForm(text);
  if (!fields) return {};
  return std::map<std::string, std::string>(fields->begin(), fields->end());
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The value of a header line "name: value" in head, or the empty text.
std::string HeaderValue(std::string_view head, std::string_view name) {
  const std::string lowerHead = Lower(head);
  const std::string key = "\r\n" + Lower(name) + ":";
  const std::size_t at = lowerHead.find(key);
  if (at == std::string::npos) return {};
  std::size_t begin = at + key.size();
  const std::size_t end = head.find("\r\n", begin);
  while (begin < end && head[begin] == ' ') ++begin;
  return std::string(head.substr(begin, end - begin));
}

class Connection final : public FaultConnection {
 public:
  Connection(int fd, SSL* ssl, StopSignal& stop) : fd_(fd), ssl_(ssl), stop_(stop) {}

  bool Send(std::string_view bytes) override {
    while (!bytes.empty()) {
      if (stop_.Raised()) return false;
      const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
      const long sent =
          ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), piece)
                          : send(fd_, bytes.data(), static_cast<std::size_t>(piece), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void HoldUntilStopped() override { stop_.Wait(); }

  // Head and body of one request; nullopt when the peer goes before.
  std::optional<FaultRequest> ReadRequest() {
    std::string data;
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > kMaxHeadBytes || !ReadMore(data)) return std::nullopt;
    }
    const std::string head = data.substr(0, headEnd + 2);
    std::string body = data.substr(headEnd + 4);
    if (Lower(HeaderValue(head, "Expect")) == "100-continue" &&
        !Send("HTTP/1.1 100 Continue\r\n\r\n")) {
      return std::nullopt;
    }
    const std::size_t length =
        std::strtoull(HeaderValue(head, "Content-Length").c_str(), nullptr, 10);
    while (body.size() < length) {
      if (!ReadMore(body)) return std::nullopt;
    }
    FaultRequest request;
    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    request.method = std::string(line.substr(0, line.find(' ')));
    const std::size_t targetStart = std::min(line.size(), request.method.size() + 1);
    request.target =
        std::string(line.substr(targetStart, line.find(' ', targetStart) - targetStart));
    const std::size_t query = request.target.find('?');
    request.form = request.method == "POST" ? ParseForm(std::string_view(body).substr(0, length))
                   : query != std::string::npos
                       ? ParseForm(std::string_view(request.target).substr(query + 1))
                       : std::map<std::string, std::string>{};
    return request;
  }

 private:
  bool ReadMore(std::string& data) {
    char buffer[16 * 1024];
    const long got = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                     : recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  SSL* ssl_;
  StopSignal& stop_;
};

SslContext MakeContext(const FaultServerOptions& options, std::string& error) {
  SslContext context(SSL_CTX_new(TLS_server_method()));
  if (!context ||
      SSL_CTX_use_certificate_chain_file(context.get(), options.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "cannot load " + options.certFile + " / " + options.keyFile;
    return nullptr;
  }
  return context;
}

int Listen(int port, std::string& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // SO_REUSEADDR as the service binds, so neither's TIME_WAIT connections
  // keep the port from the other.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

class FaultServer::Impl {
 public:
  Impl(FaultServerOptions options, FaultHandler handler)
      : options_(std::move(options)), handler_(std::move(handler)) {
    // A peer that hangs up mid-write must fail the write, not end the test.
    signal(SIGPIPE, SIG_IGN);
    if (!options_.certFile.empty()) {
      context_ = MakeContext(options_, startError);
      if (!context_) return;
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) {
      startError = "no pipe";
      return;
    }
    listenFd_ = Listen(options_.port, startError);
    if (listenFd_ < 0) return;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  }

  ~Impl() {
    stop_.Raise();
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    if (acceptThread_.joinable()) acceptThread_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int fd : openFds_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& worker : workers_) worker.join();
    for (const int fd : {listenFd_, wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  std::vector<std::string> Targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

  std::string startError;
  int port = 0;
  std::atomic<int> accepted{0};

 private:
  void AcceptLoop() {
    while (true) {
      pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(watched, 2, -1) < 0 && errno != EINTR) return;
      if (watched[1].revents != 0 || stop_.Raised()) return;
      if ((watched[0].revents & POLLIN) == 0) continue;
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted;
      std::lock_guard lock(mutex_);
      openFds_.push_back(fd);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    if (!options_.answer) {
      stop_.Wait();
    } else if (!context_) {
      Exchange(fd, nullptr);
    } else {
      Ssl ssl(SSL_new(context_.get()));
      if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
        Exchange(fd, ssl.get());
        SSL_shutdown(ssl.get());
      }
    }
    std::lock_guard lock(mutex_);
    openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
    close(fd);
  }

  void Exchange(int fd, SSL* ssl) {
    Connection connection(fd, ssl, stop_);
    const std::optional<FaultRequest> request = connection.ReadRequest();
    if (!request) return;
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(request->target);
    }
    handler_(*request, connection);
  }

  FaultServerOptions options_;
  FaultHandler handler_;
  SslContext context_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  StopSignal stop_;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<int> openFds_;
  std::vector<std::thread> workers_;
  std::vector<std::string> targets_;
};

FaultServer::FaultServer(FaultServerOptions options, FaultHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

FaultServer::~FaultServer() = default;

std::string FaultServer::StartError() const { return impl_->startError; }

int FaultServer::Port() const { return impl_->port; }

int FaultServer::ConnectionsAccepted() const { return impl_->accepted; }

std::vector<std::string> FaultServer::Targets() const { return impl_->Targets(); }

std::string HttpReply(int status, std::string_view body, std::string_view extraHeaders) {
  const char* reason = status == 200 ? "OK" : status == 302 ? "Found" : "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         std::string(extraHeaders) + "\r\n" + std::string(body);
}

FaultServerOptions TlsOptions(int port, const std::string& certName) {
  const std::string base = std::string(MORVESK_TEST_CERT_DIR) + "/" + certName;
  return {port, base + ".pem", base + ".key", true};
}

}  // namespace morvesk::test
