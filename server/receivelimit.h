// A limit on the time a client takes to deliver a request, so that slow
// clients cannot hold the service's worker threads. A connection is armed
// when its TLS handshake starts and again after each response; it is
// disarmed once a request has been received whole. A connection still armed
// after the limit is shut down, which ends the worker's read at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace morvesk::server {

// "address:port" of the connected peer of socket fd; empty when it has none.
std::string PeerOf(int fd);

class ReceiveDeadlines {
 public:
  explicit ReceiveDeadlines(std::chrono::milliseconds limit);
  ~ReceiveDeadlines();
  ReceiveDeadlines(const ReceiveDeadlines&) = delete;
  ReceiveDeadlines& operator=(const ReceiveDeadlines&) = delete;

  // The connection on socket fd must deliver its next request within the limit.
  void Arm(int fd);
  // Connections are named by their peer: that is what the request knows.
  void Rearm(const std::string& peer);
  void Disarm(const std::string& peer);

 private:
  struct Connection {
    int fd = -1;
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };

  void Watch();
  void ShutDownOverdue(std::chrono::steady_clock::time_point now);

  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::map<std::string, Connection> connections_;
  std::thread watcher_;
};

}  // namespace morvesk::server
