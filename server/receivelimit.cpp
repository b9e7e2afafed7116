#include "server/receivelimit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

namespace morvesk::server {
namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(200);

}  // namespace

std::string PeerOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  std::array<char, INET6_ADDRSTRLEN> text{};
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    port = ntohs(v6.sin6_port);
  } else {
    return {};
  }
  return std::string(text.data()) + ":" + std::to_string(port);
}

ReceiveDeadlines::ReceiveDeadlines(std::chrono::milliseconds limit)
    : limit_(limit), watcher_([this] { Watch(); }) {}

ReceiveDeadlines::~ReceiveDeadlines() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  watcher_.join();
}

void ReceiveDeadlines::Arm(int fd) {
  const std::string peer = PeerOf(fd);
  if (peer.empty()) return;
  std::lock_guard lock(mutex_);
  connections_[peer] = Connection{fd, std::chrono::steady_clock::now() + limit_};
}

void ReceiveDeadlines::Rearm(const std::string& peer) {
  std::lock_guard lock(mutex_);
  const auto connection = connections_.find(peer);
  if (connection != connections_.end()) {
    connection->second.deadline = std::chrono::steady_clock::now() + limit_;
  }
}

void ReceiveDeadlines::Disarm(const std::string& peer) {
  std::lock_guard lock(mutex_);
  const auto connection = connections_.find(peer);
  if (connection != connections_.end()) connection->second.deadline.reset();
}

void ReceiveDeadlines::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kWatchInterval, [this] { return stopping_; })) {
    ShutDownOverdue(std::chrono::steady_clock::now());
  }
}

void ReceiveDeadlines::ShutDownOverdue(std::chrono::steady_clock::time_point now) {
  for (auto connection = connections_.begin(); connection != connections_.end();) {
    const auto& [peer, state] = *connection;
    if (!state.deadline || *state.deadline > now) {
      ++connection;
      continue;
    }
    // The socket may be closed by now and its number given to another
    // connection: only the same peer is shut down.
    if (PeerOf(state.fd) == peer) ::shutdown(state.fd, SHUT_RDWR);
    connection = connections_.erase(connection);
  }
}

}  // namespace morvesk::server
