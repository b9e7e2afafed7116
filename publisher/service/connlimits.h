// Limits on the connections of the service on its own (HTTPS, no nginx in
// front), so that neither slow nor idle clients can hold its worker threads:
// - how many connections one peer address and all peers together may hold
//   open. A connection over a cap takes the place of the longest-waiting one
//   that has not delivered a request (of that address, or of anyone for the
//   total); with none waiting, the newcomer is shut down.
// - the time a client takes to deliver a request. A connection is armed when
//   its TLS handshake starts and again after each response; it is disarmed
//   once a request has been received whole. A connection still armed after
//   the limit is shut down, which ends the worker's read at once.
// Each worker thread serves one connection at a time: Open and Close are
// called on the thread that serves it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace morvesk::service {

// "address:port" of the connected peer of socket fd; empty when it has none.
std::string PeerOf(int fd);

struct ConnectionCaps {
  std::size_t perAddress = 16;
  std::size_t total = 48;  // below the worker threads, so a newcomer always finds one to judge it
};

class ConnectionLimits {
 public:
  ConnectionLimits(std::chrono::milliseconds receiveLimit, ConnectionCaps caps);
  ~ConnectionLimits();
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  // The connection on socket fd starts (or renews) its TLS handshake, on the
  // thread that serves it; armed. False when it was shut down over a cap.
  bool Open(int fd);
  // The calling thread's connection has ended.
  void Close();
  // Connections are named by their peer: that is what the request knows.
  void Rearm(const std::string& peer);
  void Disarm(const std::string& peer);

 private:
  struct Connection {
    int fd = -1;
    std::uint64_t serial = 0;  // order of opening, and which thread owns the entry
    std::optional<std::chrono::steady_clock::time_point> deadline;
  };
  using Connections = std::map<std::string, Connection>;

  bool MakeRoom(const std::string& address);
  bool EvictLongestWaiting(const std::string& address);
  void ShutDown(Connections::iterator connection);
  void Watch();
  void ShutDownOverdue(std::chrono::steady_clock::time_point now);

  const std::chrono::milliseconds receiveLimit_;
  const ConnectionCaps caps_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::uint64_t opened_ = 0;
  Connections connections_;
  std::thread watcher_;
};

}  // namespace morvesk::service
