#include "publisher/service/connlimits.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace morvesk::service {
namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(200);

// The connection the calling worker thread serves, so that its end can be
// told without the library's help.
struct OwnedConnection {
  const void* limits = nullptr;
  std::string peer;
  std::uint64_t serial = 0;
};
thread_local OwnedConnection owned;

std::string AddressOf(const std::string& peer) { return peer.substr(0, peer.rfind(':')); }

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

ConnectionLimits::ConnectionLimits(std::chrono::milliseconds receiveLimit, ConnectionCaps caps)
    : receiveLimit_(receiveLimit), caps_(caps), watcher_([this] { Watch(); }) {}

ConnectionLimits::~ConnectionLimits() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  watcher_.join();
}

bool ConnectionLimits::Open(int fd) {
  const std::string peer = PeerOf(fd);
  if (peer.empty()) return true;  // no longer connected: the handshake fails on its own
  std::lock_guard lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + receiveLimit_;
  const auto known = connections_.find(peer);
  if (owned.limits == this && owned.peer == peer && known != connections_.end() &&
      known->second.serial == owned.serial) {
    known->second.deadline = deadline;  // a renewed handshake on the same connection
    return true;
  }
  if (!MakeRoom(AddressOf(peer))) {
    ::shutdown(fd, SHUT_RDWR);
    return false;
  }
  connections_[peer] = Connection{fd, ++opened_, deadline};
  owned = OwnedConnection{this, peer, opened_};
  return true;
}

void ConnectionLimits::Close() {
  if (owned.limits != this) return;
  std::lock_guard lock(mutex_);
  const auto connection = connections_.find(owned.peer);
  if (connection != connections_.end() && connection->second.serial == owned.serial) {
    connections_.erase(connection);
  }
  owned = OwnedConnection{};
}

void ConnectionLimits::Rearm(const std::string& peer) {
  std::lock_guard lock(mutex_);
  const auto connection = connections_.find(peer);
  if (connection != connections_.end()) {
    connection->second.deadline = std::chrono::steady_clock::now() + receiveLimit_;
  }
}

void ConnectionLimits::Disarm(const std::string& peer) {
  std::lock_guard lock(mutex_);
  const auto connection = connections_.find(peer);
  if (connection != connections_.end()) connection->second.deadline.reset();
}

bool ConnectionLimits::MakeRoom(const std::string& address) {
  const auto fromAddress = [&] {
    return std::count_if(connections_.begin(), connections_.end(), [&](const auto& connection) {
      return AddressOf(connection.first) == address;
    });
  };
  while (static_cast<std::size_t>(fromAddress()) >= caps_.perAddress) {
    if (!EvictLongestWaiting(address)) return false;
  }
  while (connections_.size() >= caps_.total) {
    if (!EvictLongestWaiting({})) return false;
  }
  return true;
}

// The armed connection with the earliest deadline, of address or (empty) of
// anyone; false when every such connection is busy with a request.
bool ConnectionLimits::EvictLongestWaiting(const std::string& address) {
  auto longest = connections_.end();
  for (auto connection = connections_.begin(); connection != connections_.end(); ++connection) {
    const auto& deadline = connection->second.deadline;
    if (!deadline || (!address.empty() && AddressOf(connection->first) != address)) continue;
    if (longest == connections_.end() || *deadline < *longest->second.deadline)
      longest = connection;
  }
  if (longest == connections_.end()) return false;
  ShutDown(longest);
  return true;
}

void ConnectionLimits::ShutDown(Connections::iterator connection) {
  // The socket may be closed by now and its number given to another
  // connection: only the same peer is shut down.
  if (PeerOf(connection->second.fd) == connection->first) {
    ::shutdown(connection->second.fd, SHUT_RDWR);
  }
  connections_.erase(connection);
}

void ConnectionLimits::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_.wait_for(lock, kWatchInterval, [this] { return stopping_; })) {
    ShutDownOverdue(std::chrono::steady_clock::now());
  }
}

void ConnectionLimits::ShutDownOverdue(std::chrono::steady_clock::time_point now) {
  for (auto connection = connections_.begin(); connection != connections_.end();) {
    const auto& deadline = connection->second.deadline;
    const auto next = std::next(connection);
    if (deadline && *deadline <= now) ShutDown(connection);
    connection = next;
  }
}

}  // namespace morvesk::service
